#include "transfer/file_access.hpp"

file_access files = system_file_access();
