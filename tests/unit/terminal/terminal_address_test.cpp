// The address block of the terminal mode: the code and the lines below it
// fit the rows the terminal has, the dense code taking over when the
// full-size one does not fit, and the code drawn is a whole QR symbol inside
// a light border.
#include "terminal/terminal_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace parlix {
namespace {

const std::string kPlain = "http://192.168.77.1:18090/upload?lang=ja";
const std::string kKeyed = kPlain + "&k=5cb66e1c412eaa1101d78f0a9b3c4d5e";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool isCodeLine(const std::string& line) {
  if (line.empty()) return false;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == ' ') {
      ++i;
    } else if (line.compare(i, 3, "\u2588") == 0 || line.compare(i, 3, "\u2580") == 0 ||
               line.compare(i, 3, "\u2584") == 0) {
      i += 3;
    } else {
      return false;
    }
  }
  return line.find_first_not_of(' ') != std::string::npos;
}

// The modules of the drawn code (true: light), two per line.
std::vector<std::vector<bool>> modulesOf(const std::vector<std::string>& codeLines) {
  std::vector<std::vector<bool>> rows;
  for (const std::string& line : codeLines) {
    std::vector<bool> top;
    std::vector<bool> bottom;
    for (size_t i = 0; i < line.size();) {
      const bool space = line[i] == ' ';
      const bool full = !space && line.compare(i, 3, "\u2588") == 0;
      const bool upper = !space && line.compare(i, 3, "\u2580") == 0;
      const bool lower = !space && line.compare(i, 3, "\u2584") == 0;
      top.push_back(full || upper);
      bottom.push_back(full || lower);
      i += space ? 1 : 3;
    }
    rows.push_back(top);
    rows.push_back(bottom);
  }
  return rows;
}

ServerInfo info(const std::string& url) {
  ServerInfo i;
  i.running = true;
  i.url = url;
  i.saveDir = "/home/u/Parlix";
  return i;
}

TEST(AddressBlock, TheCodeAndWhatFollowsFitTheRows) {
  struct Case {
    std::string url;
    int rows;
    bool dense;
  };
  // 22 rows: an 80×24 terminal less the pinned address and the cursor's row.
  const std::vector<Case> cases = {
      {kPlain, 0, false},  // not a terminal: always full size
      {kPlain, 22, false}, {kPlain, 40, false}, {kKeyed, 40, false}, {kKeyed, 22, true}, {kPlain, 21, true},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = linesOf(addressBlock(info(c.url), false, c.rows));
    std::vector<std::string> code;
    size_t first = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!isCodeLine(lines[i])) continue;
      if (code.empty()) first = i;
      code.push_back(lines[i]);
    }
    ASSERT_FALSE(code.empty()) << c.url;
    const std::vector<std::vector<bool>> modules = modulesOf(code);
    // Full size: a four-module border; dense: two.
    const size_t zone = c.dense ? 2 : 4;
    const size_t width = modules.front().size();
    for (size_t y = 0; y < modules.size(); ++y) {
      ASSERT_EQ(width, modules[y].size());
      for (size_t x = 0; x < width; ++x) {
        const bool border = x < zone || x >= width - zone || y < zone || y >= width - zone;
        // The half line after an odd count of module rows stays blank.
        if (y >= width) {
          EXPECT_FALSE(modules[y][x]);
        } else if (border) {
          EXPECT_TRUE(modules[y][x]) << c.url << " " << c.rows << " at " << x << "," << y;
        }
      }
    }
    // The finder pattern's dark ring starts right inside the border.
    EXPECT_FALSE(modules[zone][zone]);
    // The code and every line below it fit, with the address: below the
    // full-size code, just above the dense one.
    const size_t shown = c.dense ? first - 1 : first;
    if (c.rows > 0) {
      EXPECT_LE(static_cast<int>(lines.size() - shown), c.rows) << c.url << " " << c.rows;
    }
    EXPECT_EQ("  " + c.url, c.dense ? lines[first - 1] : lines[first + code.size()]) << c.url << " " << c.rows;
    EXPECT_EQ("Press Enter to show the code again, Ctrl+C to stop.", lines.back());
    EXPECT_EQ(c.dense ? 1 : 2, std::count(lines.begin(), lines.end(), "  " + c.url)) << c.url << " " << c.rows;
  }
}

TEST(AddressBlock, NoticesStayBelowTheCode) {
  ServerInfo i = info(kKeyed);
  i.portNotice = "Port 35599 was taken; using 18090 — update your firewall rule";
  i.saveDirProblem = "the save folder cannot be written to";
  const std::string block = addressBlock(i, false, 22);
  const size_t code = block.find("\u2588");
  ASSERT_NE(code, std::string::npos);
  EXPECT_GT(block.find(i.portNotice), code);
  EXPECT_GT(block.find("Warning: files cannot be saved: the save folder cannot be written to"), code);
}

}  // namespace
}  // namespace parlix
