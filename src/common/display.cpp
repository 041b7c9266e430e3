#include "common/display.hpp"

void display_upper(std::string &text) {
    for (char &c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
}

std::string display_name(const char *name) {
    std::string shown = name;
    display_upper(shown);
    return shown;
}
