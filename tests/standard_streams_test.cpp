// The tool's report and the destination never share a file: a closed standard output must not
// let the destination take its number, and standard output redirected into the destination is
// refused before anything is joined. POSIX only: the standard output is set up as a POSIX shell
// leaves it, and what the tests read back from it is the text that POSIX writes.
#include "test_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using standard_streams = folder_test;

TEST_F(standard_streams, closed_output_is_not_taken_by_the_destination) {
    write_file(at("a"), "abc\r\n");
    write_file(at("b"), "\x1a");
    tool_result r = run_tool(dir, {"-d", "out", "a", "b"}, {.out = tool_output::closed});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(at("out")), "abc\r\n\x1a");
    EXPECT_FALSE(file_exists(at("a")));
}

TEST_F(standard_streams, output_redirected_into_the_destination_is_refused) {
    struct row {
        const char *what;
        std::vector<std::string> args;
        tool_output shell_opens; // how the shell opened out as standard output
        std::string kept;        // what the destination still holds of its old contents
    };
    const std::vector<row> rows = {
        {"> out", {"-d", "out", "a"}, tool_output::to_file, ""},
        {">> out with -k", {"-k", "-d", "out", "a"}, tool_output::appended, "old"},
        // Refused before it was emptied: the old contents stay.
        {">> out", {"-d", "out", "a"}, tool_output::appended, "old"},
        {"> ./out", {"-d", "./out", "a"}, tool_output::to_file, ""},
        {"/dev/stdout, >> out", {"/dev/stdout", "a"}, tool_output::appended, "old"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        write_file(at("a"), "the only copy");
        write_file(at("out"), "old");
        tool_result run = run_tool(dir, r.args, {.out = r.shell_opens, .out_file = at("out")});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file(at("a")), "the only copy");
        std::string out = read_file(at("out"));
        // Only the report went into the file: the old contents kept as the shell left them,
        // then the banner and the refusal, and no joined byte.
        EXPECT_EQ(out.rfind(r.kept + banner_text(), 0), 0u) << out;
        EXPECT_NE(out.find("Couldn't open destination"), std::string::npos) << out;
        EXPECT_EQ(out.find("the only copy"), std::string::npos) << out;
    }
}

TEST_F(standard_streams, output_into_a_pipe_that_is_the_destination_is_refused) {
    // The pipe would carry the report and the joined bytes mixed; a device such as the null
    // device takes any number of writers and is not refused.
    write_file(at("a"), "the only copy");
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
    std::string through_pipe;
    std::thread reader([&] { through_pipe = read_file(at("pipe")); });
    tool_result run =
        run_tool(dir, {"-d", "pipe", "a"}, {.out = tool_output::to_file, .out_file = at("pipe")});
    reader.join();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(through_pipe,
              banner_text() + "   *** Couldn't open destination 'pipe' for output. ***\n");
    EXPECT_EQ(read_file(at("a")), "the only copy");

    run = run_tool(dir, {"/dev/null", "a"}, {.out = tool_output::discarded});
    EXPECT_EQ(run.status, 0);
}

} // namespace
