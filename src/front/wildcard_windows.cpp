// Asks the mingw-w64 C runtime to expand wildcard masks in the arguments before main runs, as
// the usage screen's [mask1] promises: cmd.exe hands them over as typed. A mask that matches
// nothing stays as typed, and its copy then fails as a missing source would.
//
// The runtime reads this flag at start-up. It is compiled into the executable itself, not into
// quenderlin_core: an object in a static library that nothing refers to is never linked, and
// the runtime's own default (no expansion) would win unnoticed.
extern "C" {
int _dowildcard = -1;
}
