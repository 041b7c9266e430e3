/*
 * Fills the table of C runtime and Windows calls with the functions themselves and makes it the
 * global table at start-up; each entry has the call's exact type, so a plain address fits it.
 */
#include "transfer/raw_calls_windows.hpp"

#include <fcntl.h>
#include <io.h>

// No entry depends on a build switch: every member of raw_calls is given here.
raw_calls system_raw_calls() {
    return {
        ._wfopen = ::_wfopen,
        ._wremove = ::_wremove,
        ._fdopen = ::_fdopen,
        ._open = ::_open,
        ._close = ::_close,
        ._dup2 = ::_dup2,
        ._chsize_s = ::_chsize_s,
        ._commit = ::_commit,
        ._open_osfhandle = ::_open_osfhandle,
        ._get_osfhandle = ::_get_osfhandle,
        .CreateFileW = ::CreateFileW,
        .CloseHandle = ::CloseHandle,
        .DeleteFileW = ::DeleteFileW,
        .GetFileType = ::GetFileType,
        .GetFileInformationByHandle = ::GetFileInformationByHandle,
        .GetFinalPathNameByHandleW = ::GetFinalPathNameByHandleW,
        .GetVolumeInformationByHandleW = ::GetVolumeInformationByHandleW,
        .GetFileAttributesW = ::GetFileAttributesW,
        .SetFileAttributesW = ::SetFileAttributesW,
        .SetFilePointerEx = ::SetFilePointerEx,
        .SetEndOfFile = ::SetEndOfFile,
        .LockFileEx = ::LockFileEx,
    };
}

raw_calls raw = system_raw_calls();
