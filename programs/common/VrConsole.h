#pragma once
// What headless programs write to the terminal: standard output and standard error, one
// output line per line, with the text from the network escaped on the way, so that it can
// neither steer the terminal nor forge lines. Uses no Qt.

#include <string>
#include <string_view>

namespace vorn {

/// AText as it may go to a terminal: control characters but TAB (CR and LF among them) and
/// the C1 controls written in UTF-8 become "\xHH", a backslash becomes "\\"; all else
/// stays.
std::string VrEscapeControlCharacters(std::string_view AText);
/// Writes ALine to standard output at once as one output line, escaped
/// (VrEscapeControlCharacters). Any thread.
void VrWriteStdoutLine(const std::string& ALine);
/// Writes AText to standard error at once, each of its lines (ended by CR LF, LF or CR) as
/// an output line, escaped otherwise. Any thread.
void VrWriteStderrText(const std::string& AText);

} // namespace vorn
