#include "front/run.hpp"

#include "common/arguments.hpp"
#include "common/display.hpp"
#include "common/report.hpp"
#include "common/run_state.hpp"
#include "front/progress.hpp"
#include "transfer/transfer.hpp"

std::int16_t is_switch(const char *argument, char letter) {
    return argument[0] == '-' && (argument[1] == letter || argument[1] == letter - 'A' + 'a') &&
                   argument[2] == '\0'
               ? 1
               : 0;
}

// The program's name takes part in the scan too; a switch found only there counts as not given.
void find_switches(int count, char **vector, int *keep, int *remove) {
    for (int p = 0; p < count; ++p) {
        if (is_switch(vector[p], 'K') != 0) {
            *keep = p;
        }
        if (is_switch(vector[p], 'D') != 0) {
            *remove = p;
        }
    }
}

std::int16_t enough_arguments(int count) {
    int needed = 3 + (state.keep_switch_pos != 0 ? 1 : 0) + (state.delete_switch_pos != 0 ? 1 : 0);
    return count >= needed ? 1 : 0;
}

void show_banner() {
    say("\nQuenderlin 1.00\n");
    say("Joins files byte for byte. Made by the Quenderlin developers.\n\n");
}

void show_usage() {
    show_banner();
    say("   Accepted arguments:\n");
    say("      [-k]    Do not delete destination file before starting. Default\n");
    say("              is to delete it first\n");
    say("      [-d]    Delete the source file after the copy is complete\n");
    say("      [file1] Destination filename. Where all the files get thrown\n");
    say("              together\n");
    say("      [mask1] File mask to expand to give list of files to throw together\n");
    say("              to make [file1]. You can have as many of these as you want\n");
    say("              as long as they command line does not exceed 255 characters.\n");
    say("              If you want more, you will need to invoke Quenderlin more\n");
    say("              than once. Hey, it's a DOS limitation... :-)\n\n");
}

namespace {

// The driver's added line after a refusal at step refused of a file that only looks like the
// destination.
void say_if_guessed(failed_step refused) {
    if (state.failure.step == refused && state.identity_guessed != 0) {
        say("   *** A file on another drive may be the destination: it has the same size, date "
            "and bytes. ***\n");
    }
}

// Opens the destination named by argument; answers 2 when it cannot be opened, else 0.
std::int16_t take_destination(const char *argument) {
    state.dest_name = argument;
    if (open_destination(state.dest_name.c_str()) == 0) {
        say("   *** Couldn't open destination '%s' for output. ***\n", state.dest_name.c_str());
        if (state.failure.step == failed_step::dest_holds_removed) {
            say("   *** It holds bytes of sources already removed: -k goes on with the "
                "join. ***\n");
        }
        say_if_guessed(failed_step::dest_named_as_source);
        return 2;
    }
    state.have_destination = 1;
    display_upper(state.dest_name);
    say("Destination filename: %s\n", state.dest_name.c_str());
    if (state.dest_cut > 0) {
        say("Cut off %lld bytes of an unfinished copy at its end.\n",
            static_cast<long long>(state.dest_cut));
    }
    return 0;
}

// Appends one source and, under -d, removes it; answers 3 or 4 on failure, else 0. The file is
// used by its name as typed; messages show the name upper-cased.
std::int16_t take_source(const char *argument) {
    std::string shown = display_name(argument);
    say("Copy from %s to %s in progress...", shown.c_str(), state.dest_name.c_str());
    // The live indicator, where one is wanted: a run of many small files into a file or a pipe
    // pays nothing for it.
    bool indicator = state.progress != nullptr;
    if (indicator) {
        progress_start(
            ("Copy from " + shown + " to " + state.dest_name + " in progress...").c_str());
    }
    state.source_turn = state.arg_index;
    state.copy_result = copy_source(argument);
    state.source_turn = 0;
    if (indicator) {
        progress_end();
    }
    if (state.copy_result == 0) {
        say("\n  *** Open of source file '%s' failed. ***\n", shown.c_str());
        say_if_guessed(failed_step::source_is_dest);
        return 3;
    }
    say("Complete!\n");
    if (state.delete_switch_pos == 0) {
        return 0;
    }
    progress_line_pending();
    std::int16_t removed = remove_source(argument);
    if (removed == 0) {
        say("\nCould not delete source file %s.\n", shown.c_str());
    }
    progress_line_done();
    return removed == 0 ? 4 : 0;
}

} // namespace

std::int16_t run(int count, char **vector) {
    if (count == 1) {
        show_usage();
        return 1;
    }
    reset_run_state();
    state.arg_count = count;
    state.args = vector;
    find_switches(count, vector, &state.keep_switch_pos, &state.delete_switch_pos);
    if (enough_arguments(count) == 0) {
        show_usage();
        say("\n   *** Not enough arguments passed. ***\n");
        return 1;
    }
    show_banner();
    for (state.arg_index =
             next_file_argument(0, count, state.keep_switch_pos, state.delete_switch_pos);
         state.arg_index < count;
         state.arg_index = next_file_argument(state.arg_index, count, state.keep_switch_pos,
                                              state.delete_switch_pos)) {
        const char *argument = vector[state.arg_index];
        std::int16_t status =
            state.have_destination == 0 ? take_destination(argument) : take_source(argument);
        if (status != 0) {
            return status;
        }
    }
    complete_destination();
    return 0;
}
