// The tool's report and the destination never share a file: a closed standard output must not
// let the destination take its number, and standard output redirected into the destination is
// refused before anything is joined. POSIX only: the tool is started with its descriptors set up
// by hand.
#include "test_support.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the tool in folder with descriptor 1 closed (out_path empty) or opened on out_path with
// the given flags; answers the exit status.
int run_with_stdout(const std::string &folder, const std::vector<std::string> &args,
                    const std::string &out_path, int flags) {
    std::vector<std::string> copies = args;
    std::vector<char *> argv;
    std::string name = "quenderlin";
    argv.push_back(name.data());
    for (std::string &arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) {
            _exit(127);
        }
        close(1);
        if (!out_path.empty() && open(out_path.c_str(), flags, 0644) != 1) {
            _exit(127);
        }
        execv(QUENDERLIN_BINARY, argv.data());
        _exit(127);
    }
    int wait_status = 0;
    if (pid < 0 || waitpid(pid, &wait_status, 0) != pid || !WIFEXITED(wait_status)) {
        return -1;
    }
    return WEXITSTATUS(wait_status);
}

using standard_streams = folder_test;

TEST_F(standard_streams, closed_output_is_not_taken_by_the_destination) {
    write_file(at("a"), "abc\r\n");
    write_file(at("b"), "\x1a");
    EXPECT_EQ(run_with_stdout(dir, {"-d", "out", "a", "b"}, "", 0), 0);
    EXPECT_EQ(read_file(at("out")), "abc\r\n\x1a");
    EXPECT_FALSE(file_exists(at("a")));
}

TEST_F(standard_streams, output_redirected_into_the_destination_is_refused) {
    struct row {
        const char *what;
        std::vector<std::string> args;
        int flags;
        std::string kept; // what the destination still holds of its old contents
    };
    const std::vector<row> rows = {
        {"> out", {"-d", "out", "a"}, O_WRONLY | O_CREAT | O_TRUNC, ""},
        {">> out with -k", {"-k", "-d", "out", "a"}, O_WRONLY | O_CREAT | O_APPEND, "old"},
        {"> ./out", {"-d", "./out", "a"}, O_WRONLY | O_CREAT | O_TRUNC, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        write_file(at("a"), "the only copy");
        write_file(at("out"), "old");
        EXPECT_EQ(run_with_stdout(dir, r.args, at("out"), r.flags), 2);
        EXPECT_EQ(read_file(at("a")), "the only copy");
        std::string out = read_file(at("out"));
        // Only the report went into the file: the old contents kept as the shell left them,
        // then the banner and the refusal, and no joined byte.
        EXPECT_EQ(out.rfind(r.kept + banner_text(), 0), 0u) << out;
        EXPECT_NE(out.find("Couldn't open destination"), std::string::npos) << out;
        EXPECT_EQ(out.find("the only copy"), std::string::npos) << out;
    }
}

} // namespace
