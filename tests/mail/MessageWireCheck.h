#pragma once
// Whole messages as they go on the wire, checked independently: the data unstuffed as a
// receiver does it, and Python's email package (/usr/bin/python3) reading the result into
// headers and leaf parts, with every defect it finds in the message, its parts or their
// headers.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/VrTempDir.h"
#include "tests/support/VrTestProcess.h"

namespace vorn::test {

/// The data as a receiver stores it: the first "." of every line that begins with one
/// removed.
inline std::string UnstuffData(const std::string& AWire) {
  std::string out;
  size_t pos = 0;
  while (pos < AWire.size()) {
    size_t end = AWire.find("\r\n", pos);
    end = end == std::string::npos ? AWire.size() : end + 2;
    if (AWire[pos] == '.') ++pos;
    out.append(AWire, pos, end - pos);
    pos = end;
  }
  return out;
}

/// What is wrong with the line structure of data written between "Data" and ".": a bare
/// CR or LF, a lone "." line, a line over 998 bytes, or a last line without CR LF. Empty
/// when nothing is.
inline std::string WireLineFault(const std::string& AWire) {
  size_t pos = 0;
  while (pos < AWire.size()) {
    const size_t end = AWire.find("\r\n", pos);
    if (end == std::string::npos) return "last line without CR LF at " + std::to_string(pos);
    const std::string line = AWire.substr(pos, end - pos);
    if (line.find_first_of("\r\n") != std::string::npos) return "bare CR or LF in line at " + std::to_string(pos);
    if (line == ".") return "lone \".\" line at " + std::to_string(pos);
    if (line.size() > 998) return "line of " + std::to_string(line.size()) + " bytes at " + std::to_string(pos);
    pos = end + 2;
  }
  return {};
}

/// Python's reading of a message: "DEFECT ..." lines, "SUBJECT hex", then one
/// "PART type hex(filename)|- hex(data)|-" per leaf part, text data with LF line ends.
inline std::vector<std::string> PythonReads(const std::string& AMessage) {
  TTempDir dir;
  const std::string file = dir / "message.eml";
  {
    std::ofstream out(file, std::ios::binary);
    out << AMessage;
  }
  int exitCode = -1;
  const std::string output = RunForOutput({"/usr/bin/python3", VORN_TEST_SUPPORT_DIR "/vorn_message_dump.py", file},
                                          &exitCode, 60000);
  EXPECT_EQ(exitCode, 0) << output;
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t end = output.find('\n', pos);
    if (end == std::string::npos) end = output.size();
    lines.push_back(output.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

inline std::string Hex(const std::string& AText) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : AText) {
    out += digits[static_cast<unsigned char>(c) >> 4];
    out += digits[static_cast<unsigned char>(c) & 15];
  }
  return out.empty() ? "-" : out;
}

/// The line PythonReads gives for a leaf part.
inline std::string PartLine(const std::string& AType, const std::string& AFileName, const std::string& AData) {
  return "PART " + AType + " " + Hex(AFileName) + " " + Hex(AData);
}

} // namespace vorn::test
