#pragma once

#include <functional>
#include <string>
#include <vector>

// Runs DOS programs in one headless DOSBox session: the host lays out drive C: in a folder
// (fixtures, the programs, a batch file), DOSBox runs the batch and exits, and the host then
// reads every output and exit status. One session takes about a second, whatever it runs, so a
// whole suite shares one.

struct dos_run {
    std::string folder;  // where the program runs: a folder of drive C:, e.g. "K01"
    std::string command; // as typed at the DOS prompt, e.g. "C:\\QUENDERL.EXE -k OUT A"
    // A variable set for this run alone, e.g. "CMDLINE=C:\\QUENDERL.EXE -k OUT A"; "" for none.
    std::string variable = "";
    // Where standard output goes, e.g. ">>OUT.BIN"; "" for the run's own file, which the outcome
    // then holds.
    std::string redirect = "";
};

struct dos_outcome {
    int status;      // the exit status, or -1 when the run did not finish
    std::string raw; // standard output as the program wrote it, byte for byte
};

struct dos_session {
    // The host folder: drive C: is root + "/c"; drive D: is root + "/d", mounted as a CD-ROM
    // drive, where files can be read but nothing can be created, written or removed.
    std::string root;
    std::vector<dos_run> runs;
    // Lines that DOSBox runs before the batch, after the two mounts (further MOUNT and IMGMOUNT
    // lines).
    std::vector<std::string> autoexec;
};

// A new session in a fresh folder under the system's temporary folder.
dos_session make_dos_session();

// The host path of a file or folder given in DOS form: on drive C: without a drive
// ("K01\\OUT.BIN"), or on drive D: ("D:\\RO.BIN").
std::string host_path(const dos_session &session, const std::string &dos_name);

// Runs every run of the session, in order, in one DOSBox started under a time limit of
// base_seconds plus seconds_per_run for each run; answers one outcome per run, and a
// description of what went wrong with the session itself ("" when it ran to its end).
std::vector<dos_outcome> run_dos_session(const dos_session &session, std::string *trouble,
                                         int base_seconds = 20, int seconds_per_run = 1);

// Runs the session's batch as run_dos_session does, and kills DOSBox (SIGKILL) as soon as
// stop_when answers true, which it is asked every 20 ms: as a machine that stops at that moment,
// whatever DOSBox had not yet handed to the host is lost. Answers false, with a description in
// trouble, when stop_when did not answer true within limit_seconds (DOSBox is killed then too).
bool stop_dos_session_when(const dos_session &session, const std::function<bool()> &stop_when,
                           int limit_seconds, std::string *trouble);

// The output as the tests' expected texts have it: every CR LF turned into "\n". A lone CR stays,
// and a lone LF is marked, so that a comparison with the expected text fails on either.
std::string dos_text(const std::string &raw);
