#include "test_support.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

std::string make_temp_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quenderlin-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
    }
    return pattern;
}

void remove_tree(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
}

std::string read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

bool file_exists(const std::string &path) {
    std::error_code ignored;
    return std::filesystem::symlink_status(path, ignored).type() !=
           std::filesystem::file_type::not_found;
}

std::string sample_bytes(std::size_t n, unsigned seed) {
    static const unsigned char special[] = {10, 13, 26, 0, 255};
    std::string bytes(n, '\0');
    unsigned x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        unsigned pick = (x >> 16) & 0xff;
        bytes[i] = static_cast<char>(pick < 40 ? special[pick % 5] : pick);
    }
    return bytes;
}

namespace {

pid_t spawn(const std::string &folder, const std::vector<std::string> &args, const char *out_path,
            const char *err_path) {
    std::vector<char *> argv;
    std::string name = "quenderlin";
    argv.push_back(name.data());
    std::vector<std::string> copies = args;
    for (std::string &arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(folder.c_str()) != 0) {
            _exit(127);
        }
        execv(QUENDERLIN_BINARY, argv.data());
        _exit(127);
    }
    return pid;
}

} // namespace

tool_result run_tool(const std::string &folder, const std::vector<std::string> &args) {
    std::string capture = make_temp_folder();
    std::string out_path = capture + "/out";
    std::string err_path = capture + "/err";
    pid_t pid = spawn(folder, args, out_path.c_str(), err_path.c_str());
    int wait_status = 0;
    tool_result result{-1, "", ""};
    if (pid > 0 && waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status)) {
        result.status = WEXITSTATUS(wait_status);
    }
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    remove_tree(capture);
    return result;
}

int start_tool(const std::string &folder, const std::vector<std::string> &args) {
    return spawn(folder, args, "/dev/null", "/dev/null");
}

std::string banner_text() {
    return "\nQuenderlin 1.00\n"
           "Joins files byte for byte. Made by the Quenderlin developers.\n\n";
}

std::string usage_text() {
    return banner_text() +
           "   Accepted arguments:\n"
           "      [-k]    Do not delete destination file before starting. Default\n"
           "              is to delete it first\n"
           "      [-d]    Delete the source file after the copy is complete\n"
           "      [file1] Destination filename. Where all the files get thrown\n"
           "              together\n"
           "      [mask1] File mask to expand to give list of files to throw together\n"
           "              to make [file1]. You can have as many of these as you want\n"
           "              as long as they command line does not exceed 255 characters.\n"
           "              If you want more, you will need to invoke Quenderlin more\n"
           "              than once. Hey, it's a DOS limitation... :-)\n\n";
}
