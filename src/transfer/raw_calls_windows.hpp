#pragma once

#include <cstdio>
#include <cwchar>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// The calls Windows's file access (platform_windows.cpp) makes to the system and its C runtime,
// one entry per call, each of the call's own type. The file access makes them through this table
// alone, so that a test can put a failing or watching call in place of one and see what the
// operation built on it does. A stand-in for a Windows call says why it failed with SetLastError,
// which the file access reads with GetLastError, the one call it makes directly.
struct raw_calls {
    decltype(&::_wfopen) _wfopen;
    decltype(&::_wremove) _wremove;
    decltype(&::_fdopen) _fdopen;
    decltype(&::_open) _open;
    decltype(&::_close) _close;
    decltype(&::_dup2) _dup2;
    decltype(&::_chsize_s) _chsize_s;
    decltype(&::_commit) _commit;
    decltype(&::_open_osfhandle) _open_osfhandle;
    decltype(&::_get_osfhandle) _get_osfhandle;
    decltype(&::CreateFileW) CreateFileW;
    decltype(&::CloseHandle) CloseHandle;
    decltype(&::DeleteFileW) DeleteFileW;
    decltype(&::GetFileType) GetFileType;
    decltype(&::GetFileInformationByHandle) GetFileInformationByHandle;
    decltype(&::GetFinalPathNameByHandleW) GetFinalPathNameByHandleW;
    decltype(&::GetVolumeInformationByHandleW) GetVolumeInformationByHandleW;
    decltype(&::GetFileAttributesW) GetFileAttributesW;
    decltype(&::SetFileAttributesW) SetFileAttributesW;
    decltype(&::SetFilePointerEx) SetFilePointerEx;
    decltype(&::SetEndOfFile) SetEndOfFile;
    decltype(&::LockFileEx) LockFileEx;
};

// The table the file access calls through; it starts out with the system's calls.
extern raw_calls raw;
raw_calls system_raw_calls();
