#include "dos_session.hpp"

#include "test_support.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// DOS batch files end their lines with CR LF.
void write_lines(const std::string &path, const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        text += line + "\r\n";
    }
    write_file(path, text);
}

std::string run_label(std::size_t index, const char *what) {
    return "R" + std::to_string(index) + what;
}

// DOSBox's shell has no %ERRORLEVEL%, and it applies a redirection on an IF line whether or not
// the condition holds; so each status goes through a jump to a line that writes it alone.
void add_status_capture(std::vector<std::string> &lines, std::size_t index) {
    std::string file = "C:\\RESULTS\\" + std::to_string(index) + ".ST";
    for (int status = 5; status >= 0; --status) {
        lines.push_back("if errorlevel " + std::to_string(status) + " goto " +
                        run_label(index, status == 5 ? "X" : std::to_string(status).c_str()));
    }
    for (int status = 5; status >= 0; --status) {
        std::string shown = status == 5 ? "X" : std::to_string(status);
        lines.push_back(":" + run_label(index, shown.c_str()));
        // Statuses from 5 up are not the tool's: written as 99, which no test expects.
        lines.push_back("echo " + (status == 5 ? std::string("99") : shown) + " >" + file);
        lines.push_back("goto " + run_label(index, "E"));
    }
    lines.push_back(":" + run_label(index, "E"));
}

} // namespace

dos_session make_dos_session() {
    dos_session session;
    session.root = make_temp_folder();
    std::filesystem::create_directories(session.root + "/c/RESULTS");
    std::filesystem::create_directories(session.root + "/d");
    return session;
}

std::string host_path(const dos_session &session, const std::string &dos_name) {
    std::string path = session.root + "/c/";
    std::string name = dos_name;
    if (name.rfind("D:\\", 0) == 0) {
        path = session.root + "/d/";
        name = name.substr(3);
    }
    for (char c : name) {
        path += c == '\\' ? '/' : c;
    }
    return path;
}

namespace {

// Writes the session's batch (RUN.BAT on drive C:) and DOSBox's configuration, which runs it and
// exits; answers the configuration's path.
std::string write_session(const dos_session &session) {
    std::vector<std::string> batch = {"@echo off"};
    for (std::size_t i = 0; i < session.runs.size(); ++i) {
        const dos_run &run = session.runs[i];
        batch.push_back("cd \\" + run.folder);
        std::string name = run.variable.substr(0, run.variable.find('='));
        if (!run.variable.empty()) {
            batch.push_back("set " + run.variable);
        }
        batch.push_back(
            run.command + " " +
            (run.redirect.empty() ? ">C:\\RESULTS\\" + std::to_string(i) + ".OUT" : run.redirect));
        if (!run.variable.empty()) {
            batch.push_back("set " + name + "=");
        }
        add_status_capture(batch, i);
    }
    batch.push_back("cd \\");
    // The host knows from this file that the batch ran to its end.
    batch.push_back("echo done >C:\\RESULTS\\DONE");
    write_lines(session.root + "/c/RUN.BAT", batch);

    std::vector<std::string> config = {
        "[sdl]",       "output=surface",
        "[dosbox]",    "memsize=16",
        "[cpu]",       "core=normal",
        "cputype=386", "cycles=max",
        "[mixer]",     "nosound=true",
        "[speaker]",   "pcspeaker=false",
        "[autoexec]",  "mount c \"" + session.root + "/c\"",
    };
    config.push_back("mount d \"" + session.root + "/d\" -t cdrom");
    config.insert(config.end(), session.autoexec.begin(), session.autoexec.end());
    for (const char *line : {"c:", "call RUN.BAT", "exit"}) {
        config.push_back(line);
    }
    write_lines(session.root + "/dosbox.conf", config);
    return session.root + "/dosbox.conf";
}

} // namespace

std::vector<dos_outcome> run_dos_session(const dos_session &session, std::string *trouble,
                                         int base_seconds, int seconds_per_run) {
    std::string config = write_session(session);
    int limit = base_seconds + seconds_per_run * static_cast<int>(session.runs.size());
    // No display and no sound: DOSBox runs headless. Its own messages go to a log file.
    std::string command = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 " +
                          std::to_string(limit) + " " DOSBOX_PROGRAM " -conf '" + config +
                          "' -noconsole >'" + session.root + "/dosbox.log' 2>&1";
    int status = std::system(command.c_str());
    *trouble = "";
    if (!file_exists(session.root + "/c/RESULTS/DONE")) {
        *trouble = "DOSBox did not run the batch to its end (status " + std::to_string(status) +
                   ", time limit " + std::to_string(limit) + " s); see " + session.root +
                   "/dosbox.log";
    }

    std::vector<dos_outcome> outcomes;
    for (std::size_t i = 0; i < session.runs.size(); ++i) {
        std::string base = session.root + "/c/RESULTS/" + std::to_string(i);
        dos_outcome outcome{-1, read_file(base + ".OUT")};
        if (file_exists(base + ".ST")) {
            outcome.status = std::atoi(read_file(base + ".ST").c_str());
        }
        outcomes.push_back(outcome);
    }
    return outcomes;
}

bool stop_dos_session_when(const dos_session &session, const std::function<bool()> &stop_when,
                           int limit_seconds, std::string *trouble) {
    std::string config = write_session(session);
    std::string log = session.root + "/dosbox.log";
    pid_t dosbox = fork();
    if (dosbox == 0) {
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execl(DOSBOX_PROGRAM, DOSBOX_PROGRAM, "-conf", config.c_str(), "-noconsole", nullptr);
        _exit(127);
    }
    if (dosbox < 0) {
        *trouble = "DOSBox could not be started";
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
    bool stopped = false;
    bool ended = false;
    while (!(stopped = stop_when()) && !ended && std::chrono::steady_clock::now() < deadline) {
        ended = waitpid(dosbox, nullptr, WNOHANG) == dosbox;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        kill(dosbox, SIGKILL);
        waitpid(dosbox, nullptr, 0);
    }
    *trouble = stopped ? ""
                       : std::string(ended ? "DOSBox ended" : "DOSBox was still running") +
                             " without the moment to stop it coming within " +
                             std::to_string(limit_seconds) + " s; see " + log;
    return stopped;
}

std::string dos_text(const std::string &raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
            text += '\n';
            ++i;
        } else if (raw[i] == '\n') {
            text += "<LF without CR>";
        } else {
            text += raw[i];
        }
    }
    return text;
}
