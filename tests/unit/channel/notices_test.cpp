// The catalogue of notices: filled in and read back into English, and held to the table of
// docs/protocol.md and to the event schema's codes.
#include "channel/notices.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace quorvel {
namespace {

using Json = nlohmann::json;

// A file that cannot be opened gives an empty string here, not an error. Both callers still fail
// on it: with no heading found, substr() from npos throws std::out_of_range, and Json::parse()
// throws on empty input.
std::string fileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

struct DocumentedNotice {
  std::string text;
  std::string english;
};

// (event, code) -> the row of "Every notice and error" in docs/protocol.md.
std::map<std::pair<std::string, std::string>, DocumentedNotice> documentedNotices() {
  const std::string doc = fileText(QUORVEL_PROTOCOL_MD);
  const auto section = doc.find("## Every notice and error");
  // The next second-level heading ends the section; a "### " heading does not, since the pattern
  // needs a space after two hashes. When the section is the last one, end is npos and substr()
  // runs to the end of the document.
  const auto end = doc.find("\n## ", section + 1);
  std::istringstream lines(doc.substr(section, end - section));
  // | `code` | "event" | `text` | `english` | when | what to do |
  const std::regex row(R"re(^\| `([a-z0-9_]+)` \| "([a-z_]+)" \| `([^`]*)` \| `([^`]*)` \|.*)re");
  std::map<std::pair<std::string, std::string>, DocumentedNotice> rows;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    // The whole line has to fit the pattern, so the heading, prose and the table's separator line
    // are passed over. A row with a backtick inside one of its four quoted cells would be passed
    // over too, and then show up as missing.
    if (!std::regex_match(line, match, row)) continue;
    // The table puts the code before the event, the key the event before the code, hence match[2]
    // first. emplace() keeps the first of two rows with one key and reports the second as not
    // added.
    const bool added =
        rows.emplace(std::pair{match[2].str(), match[1].str()}, DocumentedNotice{match[3], match[4]})
            .second;
    EXPECT_TRUE(added) << "documented twice: " << line;
  }
  return rows;
}

// Checks both directions in one pass: each catalogue entry takes its row out of the map, so
// whatever remains at the end is documented without being in the catalogue.
TEST(NoticeCatalogue, IsTheTableOfTheProtocolDocument) {
  auto documented = documentedNotices();
  for (const auto& entry : noticeCatalogue()) {
    const std::pair<std::string, std::string> key{entry.event, entry.code};
    const auto row = documented.find(key);
    // A missing row is reported and skipped instead of ending the test, so one run lists every
    // difference and the end iterator is not dereferenced below.
    if (row == documented.end()) {
      ADD_FAILURE() << "not in docs/protocol.md: " << entry.event << " " << entry.code;
      continue;
    }
    EXPECT_EQ(row->second.text, entry.text) << entry.code;
    EXPECT_EQ(row->second.english, entry.english) << entry.code;
    documented.erase(row);
  }
  for (const auto& [key, row] : documented)
    ADD_FAILURE() << "documented but never written: " << key.first << " " << key.second;
}

TEST(NoticeCatalogue, IsTheEventSchemasCodes) {
  const Json schema = Json::parse(fileText(QUORVEL_EVENT_SCHEMA));
  std::map<std::string, std::set<std::string>> catalogued;
  // Grouped by event, because the schema keeps a separate list of codes for each. Comparing sets
  // leaves the order of the schema's enum free.
  for (const auto& entry : noticeCatalogue())
    catalogued[std::string(entry.event)].insert(std::string(entry.code));
  const auto& defs = schema["$defs"];
  EXPECT_EQ(defs["logCode"]["enum"].get<std::set<std::string>>(), catalogued["log"]);
  // The schema gives this event's code as a single const, so the check holds only while the
  // catalogue has exactly one "error" code.
  EXPECT_EQ(std::set<std::string>{defs["error"]["properties"]["code"]["const"]},
            catalogued["error"]);
  std::set<std::string> listenCodes;
  // Variants without a code property are skipped. The set is assigned, not added to, so it holds
  // the codes of the last variant that has them.
  for (const auto& variant : defs["td_listen"]["oneOf"]) {
    if (variant["properties"].contains("code"))
      listenCodes = variant["properties"]["code"]["enum"].get<std::set<std::string>>();
  }
  EXPECT_EQ(listenCodes, catalogued["td_listen"]);
}

// Each text has the same fields in both languages, a code of lower-case words, and no two
// entries of one event share a code.
TEST(NoticeCatalogue, EntriesAreWellFormed) {
  const std::regex field(R"(\{([a-z]+)\})");
  // Returns a set, so a translation may use the fields in another order or repeat one. The local
  // copy is needed because std::sregex_iterator walks a std::string that must outlive it.
  const auto fieldsOf = [&](std::string_view text) {
    std::set<std::string> names;
    const std::string copy(text);
    for (std::sregex_iterator it(copy.begin(), copy.end(), field), end; it != end; ++it)
      names.insert((*it)[1]);
    return names;
  };
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const auto& entry : noticeCatalogue()) {
    EXPECT_TRUE(std::regex_match(std::string(entry.code), std::regex("[a-z0-9]+(_[a-z0-9]+)*")))
        << entry.code;
    EXPECT_EQ(fieldsOf(entry.text), fieldsOf(entry.english)) << entry.code;
    EXPECT_TRUE(seen.insert({entry.event, entry.code}).second) << entry.code;
    // Compares addresses, not contents: looking up an entry's notice must lead back to that very
    // element, so two entries sharing one notice would fail here.
    EXPECT_EQ(&noticeEntry(entry.notice), &entry);
  }
}

TEST(Notices, AreFilledInAndBuiltAsLogEvents) {
  EXPECT_EQ(noticeText(Notice::controllerOpenFailed, {{"name", "Joy-Con (R)"}, {"status", "-13"}}),
            "打开 Joy-Con (R) 失败: -13");
  EXPECT_EQ(logEvent(Notice::datagramsDropped, {{"count", "520"}}),
            (Json{{"t", "log"},
                  {"msg", "原深感：事件输出跟不上，丢了 520 个数据包"},
                  {"code", "datagrams_dropped"}}));
  // A field not given stays as written.
  EXPECT_EQ(noticeText(Notice::udpPortFallback, {{"port", "47650"}}),
            "原深感：端口 47650 开不了（{error}），换随机端口");
}

TEST(Notices, ReadBackIntoEnglish) {
  struct Case {
    std::string_view event, code, text;
    std::optional<std::string> english;
  };
  const Case cases[] = {
      {"log", "controller_open_failed", "打开 Joy-Con (R) 失败: -13",
       "opening Joy-Con (R) failed: -13"},
      {"log", "unknown_nintendo_device", "忽略未知任天堂设备 pid=0x200e Joy-Con Charging Grip",
       "ignoring an unknown Nintendo device pid=0x200e Joy-Con Charging Grip"},
      {"log", "udp_port_taken", "原深感：端口 47650 开不了（Address already in use），换随机端口",
       "TrueDepth: port 47650 cannot be opened (Address already in use), taking a random port"},
      {"log", "probe_mode", "probe 模式：按手柄按键看输出，Ctrl+C 退出",
       "probe mode: press the controller's buttons to see the output, Ctrl+C quits"},
      {"error", "unknown_command", "未知命令 PING", "unknown command PING"},
      {"td_listen", "listener_unavailable", "开监听失败：Too many open files",
       "cannot open the listener: Too many open files"},
      {"td_listen", "udp_port_taken", "Address already in use", "Address already in use"},
      // The same code on another event is another notice.
      {"log", "listener_unavailable", "开监听失败：Too many open files", std::nullopt},
      // A text that does not have the entry's shape, and a code no entry has.
      {"log", "controller_open_failed", "打开 Joy-Con (R) 失败", std::nullopt},
      {"log", "probe_mode", "probe 模式：按手柄按键看输出，Ctrl+C 退出!", std::nullopt},
      {"log", "newer_notice", "新的通知", std::nullopt},
  };
  // Fields are recovered from the filled-in text: "Joy-Con (R)" and "-13" are carried over into
  // the English sentence, spaces and brackets included. The text must fit from end to end, which
  // is why one added "!" gives no translation.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(englishOf(c.event, c.code, c.text), c.english);
  }
}

}  // namespace
}  // namespace quorvel
