#include "test_support.hpp"
#include "test_process.hpp"
#include "transfer/file_access.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

std::filesystem::path native_path(const std::string &utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8_path(const std::filesystem::path &path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string make_temp_folder() {
    static std::mt19937_64 pick{std::random_device{}()};
    std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, "quenderlin-%016llx",
                      static_cast<unsigned long long>(pick()));
        std::error_code error;
        // Answers false for a folder that exists already: someone else's, so try another name.
        if (std::filesystem::create_directory(base / name, error)) {
            return utf8_path(base / name);
        }
    }
    ADD_FAILURE() << "cannot make a folder under " << utf8_path(base);
    return "";
}

void remove_tree(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove_all(native_path(path), ignored);
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream file(native_path(path), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
}

std::string read_file(const std::string &path) {
    std::ifstream file(native_path(path), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

bool file_exists(const std::string &path) {
    std::error_code ignored;
    return std::filesystem::symlink_status(native_path(path), ignored).type() !=
           std::filesystem::file_type::not_found;
}

std::vector<std::string> listing(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(native_path(folder))) {
        names.push_back(utf8_path(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool build_has_kernel_copy() {
    return system_file_access().copy_range != no_kernel_copy;
}

bool build_has_leases() {
    return system_file_access().claim_end != no_claim;
}

bool build_has_holes() {
    return system_file_access().next_data != no_holes;
}

bool build_has_marks_with_the_file() {
    return system_file_access().read_mark != no_mark_kept;
}

bool folder_tells_case_apart(const std::string &folder) {
    std::string probe = folder + "/case-probe";
    write_file(probe, "");
    bool apart = !file_exists(folder + "/CASE-PROBE");
    std::filesystem::remove(native_path(probe));
    return apart;
}

bool folder_keeps_marks(const std::string &folder) {
    std::string probe = folder + "/mark-probe";
    write_file(probe, "");
    file_access system = system_file_access();
    std::FILE *stream = system.open_kept(probe.c_str(), 1, 0);
    bool kept = stream != nullptr && system.write_mark(stream, "join begun 0", 12) == 0;
    if (stream != nullptr) {
        system.close(stream);
    }
    std::filesystem::remove(native_path(probe));
    return kept;
}

bool make_symbolic_link(const std::string &target, const std::string &link) {
    std::error_code refused;
    std::filesystem::create_symlink(native_path(target), native_path(link), refused);
    return !refused;
}

const std::vector<name_of_out> names_of_out = {
    {"out", name_of_out::made::as_is},          {"./out", name_of_out::made::as_is},
    {"sub/../out", name_of_out::made::as_is},   {"hard", name_of_out::made::hard_link},
    {"soft", name_of_out::made::symbolic_link},
};

bool name_out_again(const std::string &folder, const name_of_out &again, const std::string &bytes) {
    std::string link = folder + "/" + again.name;
    std::filesystem::create_directories(native_path(folder + "/sub"));
    if (again.how != name_of_out::made::as_is) {
        std::filesystem::remove(native_path(link));
    }
    write_file(folder + "/out", bytes);
    switch (again.how) {
    case name_of_out::made::as_is:
        return true;
    case name_of_out::made::hard_link:
        std::filesystem::create_hard_link(native_path(folder + "/out"), native_path(link));
        return true;
    case name_of_out::made::symbolic_link:
        return make_symbolic_link("out", link);
    }
    return false;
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

// The command line as a user would type it, for the message of a failure.
std::string shown_command(const std::vector<std::string> &args) {
    std::string line = "quenderlin";
    for (const std::string &arg : args) {
        line += " '" + arg + "'";
    }
    return line;
}

// The file the tool's standard output goes to; nullptr when it has none.
const char *output_path(const tool_setup &setup, const std::string &capture_path) {
    switch (setup.out) {
    case tool_output::captured:
        return capture_path.c_str();
    case tool_output::discarded:
        return null_device;
    case tool_output::closed:
        return nullptr;
    case tool_output::to_file:
    case tool_output::appended:
    case tool_output::in_place:
        break;
    }
    return setup.out_file.c_str();
}

} // namespace

tool_result run_tool(const std::string &folder, const std::vector<std::string> &args,
                     const tool_setup &setup) {
    std::string capture = make_temp_folder();
    std::string out_path = capture + "/out";
    std::string err_path = capture + "/err";
    tool_result result{-1, "", "", -1};
    result.status = finish_tool(
        spawn_tool(folder, args, setup.out, output_path(setup, out_path), err_path.c_str()),
        setup.limit, shown_command(args), &result.peak_kib);
    if (setup.out == tool_output::captured) {
        result.out = console_text(read_file(out_path), "standard output");
    }
    result.err = console_text(read_file(err_path), "standard error");
    remove_tree(capture);
    return result;
}

int start_tool(const std::string &folder, const std::vector<std::string> &args) {
    return tool_process_id(
        spawn_tool(folder, args, tool_output::discarded, null_device, null_device));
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

// The name as the tool shows it: ASCII letters upper-cased, every other byte as it was.
std::string display(std::string name) {
    for (char &c : name) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
    return name;
}

std::string opened(bool keep, const std::string &shown) {
    return banner_text() +
           (keep ? "-k switch provided. Keeping original destination file.\n\n"
                 : "-k switch NOT provided. Overwriting destination file if it exists.\n\n") +
           "Destination filename: " + shown + "\n";
}

std::string progress(const std::string &source, const std::string &dest) {
    return "Copy from " + source + " to " + dest + " in progress...";
}

std::string copied(const std::string &source, const std::string &dest) {
    return progress(source, dest) + "Complete!\n";
}

std::string removed(const std::string &source) {
    return "Now trying to delete source file " + source + "...Done!\n";
}

std::string copy_failed(const std::string &source) {
    return "\n  *** Open of source file '" + source + "' failed. ***\n";
}

void expect_delete_refuses(const std::string &folder, const std::string &dest, const std::string &a,
                           const std::string &b) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-d", dest, a, b},
          std::vector<std::string>{"-k", "-d", dest, a, b}}) {
        SCOPED_TRACE(dest + (args.size() == 5 ? " with -k" : ""));
        write_file(folder + "/" + a, "first");
        write_file(folder + "/" + b, "second");
        tool_result r = run_tool(folder, args);
        EXPECT_EQ(r.out, banner_text() + "   *** Couldn't open destination '" + dest +
                             "' for output. ***\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(read_file(folder + "/" + a), "first");
        EXPECT_EQ(read_file(folder + "/" + b), "second");
    }
}
