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

int ascii_columns(const char *text) {
    int columns = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < 0x20 || *p > 0x7e) {
            return -1;
        }
        ++columns;
    }
    return columns;
}
