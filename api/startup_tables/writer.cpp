/*
 * Turns strings into C++ source text and replaces an output file only when its content differs.
 * New text goes to a temporary file beside the target and is renamed over it, so a failed write
 * leaves the old output in place.
 */
#include "api/startup_tables/writer.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace vexlo::api::startup_tables {

std::string Literal(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7f) {
      // Octal, three digits: a hex escape would swallow the hex digits after it.
      out += '\\';
      // Two, three and three bits make the digits: byte 0xE9 gives 3, 5 and 1, written \351.
      out += char('0' + (u >> 6));
      out += char('0' + ((u >> 3) & 7));
      out += char('0' + (u & 7));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::pair<std::string, std::string> SplitQualified(std::string_view qualified) {
  size_t colons = qualified.rfind("::");
  if (colons == std::string_view::npos) return {"", std::string(qualified)};
  return {std::string(qualified.substr(0, colons)), std::string(qualified.substr(colons + 2))};
}

bool WriteIfChanged(const std::string& path, const std::string& text) {
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream old;
    old << in.rdbuf();
    // A file that does not exist leaves `in` failed, so even an empty text is then written.
    if (in && old.str() == text) return true;
  }
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so the check below also catches errors that show up only then.
    out.close();
    if (!out) {
      std::cerr << "cannot write " << tmp << "\n";
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::perror(("rename " + tmp).c_str());
    return false;
  }
  return true;
}

}  // namespace vexlo::api::startup_tables
