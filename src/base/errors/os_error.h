// Operating-system failures as Errors, worded the way the system prints them:
// "No such file or directory (os error 2)".
#pragma once

#include <string>

#include "base/errors/result.h"

namespace quillmark::base {

// The text of errno value `errnum`: its description and "(os error N)".
std::string os_error_text(int errnum);

// A plain Error carrying os_error_text(errnum).
Error os_error(int errnum);

} // namespace quillmark::base
