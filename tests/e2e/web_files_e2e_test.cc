// The wall's page, feed and JSON through the real binary and ranode, read by what reads them on
// the web: Python's JSON reader, feedparser and html5lib from Debian's packages
// (tests/support/web_check.py), and a headless Chromium that draws the page.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "support/node.h"
#include "support/wall_caller.h"
#include "support/wall_files.h"

namespace {

using testsupport::FileExists;
using testsupport::Node;
using testsupport::ReadFile;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::WallCaller;

// Debian's Python, beside which Debian's feedparser and html5lib are installed.
constexpr const char* kPython = "/usr/bin/python3";

std::string Checker() { return std::string(SOURCE_DIR) + "/tests/support/web_check.py"; }
std::string Utf8(const std::string& cp437) { return platform::cp437::ToUtf8(cp437); }

struct Message {
  std::string bbs, author, location;  // code page 437
  int colour = 14;
  std::vector<std::string> lines;     // seven
  int entries = 1;                    // in the archive
};

// Runs the checker on BASE.json, BASE.atom and BASE.html; returns the feed's entry ids.
std::vector<std::string> CheckFiles(const std::string& base, const Message& m) {
  std::vector<std::string> argv{kPython, Checker(), "files", base, "--bbs=" + Utf8(m.bbs),
                                "--author=" + Utf8(m.author), "--location=" + Utf8(m.location),
                                "--colour=" + std::to_string(m.colour), "--entries=" + std::to_string(m.entries)};
  for (const std::string& line : m.lines) argv.push_back("--line=" + Utf8(line));
  const RunResult checked = testsupport::Run(argv);
  EXPECT_EQ(checked.exitCode, 0) << checked.output;
  std::vector<std::string> ids;
  std::istringstream out(checked.output);
  for (std::string line; std::getline(out, line);) {
    if (line.starts_with("id ")) ids.push_back(line.substr(3));
  }
  return ids;
}

std::string Bytes(int from, int to) {
  std::string out;
  for (int b = from; b <= to; ++b) out += static_cast<char>(b);
  return out;
}

// A caller whose name and lines are markup, XML's end of CDATA, quotes and every byte from 128
// to 255 saves twice: the three files are valid each time, show the text as typed, keep the
// first entry's id, and name the BBS as its drop file does.
TEST(WebFilesE2e, HostileCallersTextIsShownAsTypedInThreeValidFiles) {
  Node node;
  const Message first{"TEST BBS", "<script>alert(1)</script>", "Quote\"Town'&<b>", 14,
                      {"first message", "", "", "", "", "", ""}, 1};
  testsupport::MakeNode(node, {"--speed", "38400", "--com", "1", "--ansi", "--name", first.author,
                               "--location", first.location});
  Message hostile = first;
  hostile.colour = 12;
  hostile.lines = {"]]>&\"'", Bytes(128, 187), Bytes(188, 247), Bytes(248, 255),
                   "</pre><script>alert(2)</script>", "<![CDATA[ x ]]>", "&amp; &#39; \\u0022"};
  hostile.entries = 2;
  {
    WallCaller caller(node.path(), {node.doorProgram(), "WALL"});
    ASSERT_TRUE(caller.AtTheMenu() && caller.Save("first message")) << caller.Received();
    EXPECT_EQ(caller.End().exitCode, 0);
  }
  const std::vector<std::string> before = CheckFiles(node / "WALL", first);
  std::string typed;
  for (const std::string& line : hostile.lines) typed += (typed.empty() ? "" : "\r") + line;
  {
    WallCaller caller(node.path(), {node.doorProgram(), "WALL"});
    ASSERT_TRUE(caller.AtTheMenu() && caller.Save(typed, "12")) << caller.Received();
    EXPECT_EQ(caller.End().exitCode, 0);
  }
  const std::vector<std::string> after = CheckFiles(node / "WALL", hostile);
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1], before[0]) << "the first message's id changed";
}

std::string OnPath(const std::string& program) {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string dir; std::getline(path, dir, ':');) {
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
  }
  return {};
}

RunResult Chromium(const std::string& chromium, const testsupport::TempDir& dir, const std::string& profile,
                   const std::vector<std::string>& what, const std::string& page) {
  std::vector<std::string> argv{chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                "--user-data-dir=" + (dir / profile), "--hide-scrollbars"};
  if (geteuid() == 0) argv.push_back("--no-sandbox");  // Chromium's sandbox refuses root
  argv.insert(argv.end(), what.begin(), what.end());
  argv.push_back("file://" + page);
  RunOptions o;
  o.timeoutSeconds = 120;
  o.env = {"TMPDIR=" + dir.path()};  // its singleton's socket, whose path has 108 bytes at most
  return testsupport::Run(argv, o);
}

// The page of a four-screen wall as Chromium draws it from the file system, on a desktop's and
// on a phone's width: each screen's colour, top to bottom, box rules drawn as unbroken lines
// that reach the right, and the texts in the browser's page.
TEST(WebFilesE2e, ChromiumShowsTheFourScreensInColourWithBoxCharacters) {
  const std::string chromium = OnPath("chromium");
  if (chromium.empty()) GTEST_SKIP() << "no chromium on PATH: the page is not drawn in a browser here";
  testsupport::TempDir dir{testsupport::ShortPaths{}};
  const std::string box = "\xC9\xCD\xCD\xBB \xB3\xDB\xB1\xB3 \xC8\xCD\xCD\xBC";  // ╔══╗ │█▒│ ╚══╝
  const RunResult made = testsupport::RunRanode(
      {"board", "make", dir / "Q-Rolv.dat", "--screen", "1", "--author", "Ann", "--colour", "14", "--line",
       "yellow " + box, "--screen", "2", "--author", "Bob", "--colour", "12", "--line", "light red",
       "--screen", "3", "--author", "Cy", "--colour", "10", "--line", "light green", "--screen", "4",
       "--author", "Di", "--colour", "13", "--line", "light magenta"});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  RunOptions o;
  o.env = {"PARLOSIGN_BBS_NAME=Caf\xC3\xA9 Board"};
  const RunResult written = testsupport::Run({testsupport::RanodeBinary(), "wall", dir.path(), "bulletin",
                                              dir / "WALL", "/4"}, o);
  ASSERT_EQ(written.exitCode, 0) << written.output;

  const RunResult shot = Chromium(chromium, dir, "profile1", {"--window-size=900,1300", "--screenshot=" + (dir / "shot.png")},
                                  dir / "WALL.html");
  ASSERT_TRUE(FileExists(dir / "shot.png")) << shot.output;
  const RunResult dom = Chromium(chromium, dir, "profile2", {"--dump-dom"}, dir / "WALL.html");
  ASSERT_EQ(dom.exitCode, 0) << dom.output;
  // Chromium's own messages go to standard error: the page is what lies between its tags.
  const std::size_t start = dom.output.find("<html");
  const std::size_t end = dom.output.rfind("</html>");
  ASSERT_TRUE(start != std::string::npos && end != std::string::npos) << dom.output;
  testsupport::WriteFile(dir / "dom.html", dom.output.substr(start, end + 7 - start));

  const RunResult checked = testsupport::Run(
      {kPython, Checker(), "shot", dir / "shot.png", dir / "dom.html", "#FFFF55", "#FF5555", "#55FF55", "#FF55FF",
       "--text=Caf\xC3\xA9 Board", "--text=Ann of Testville said:", "--text=" + Utf8("yellow " + box),
       "--text=" + Utf8("\xFE\xC4\xC4"), "--text=Di of Testville said:", "--reaches-right=#55FFFF"});
  EXPECT_EQ(checked.exitCode, 0) << checked.output;

  // On a phone's width the screens scale down whole: the rules still end in light cyan at the
  // right, and every screen's colour still shows.
  const RunResult phone = Chromium(chromium, dir, "profile3", {"--window-size=390,844", "--screenshot=" + (dir / "phone.png")},
                                   dir / "WALL.html");
  ASSERT_TRUE(FileExists(dir / "phone.png")) << phone.output;
  const RunResult small = testsupport::Run({kPython, Checker(), "shot", dir / "phone.png", dir / "dom.html", "#FFFF55",
                                            "#FF5555", "#55FF55", "#FF55FF", "--reaches-right=#55FFFF"});
  EXPECT_EQ(small.exitCode, 0) << small.output;
}

// Who writes the files and who does not: the door's save and its start (files missing), ranode
// after a clear and for its bulletin, and /NOWEB for either.
TEST(WebFilesE2e, SavesStartsAndRanodeWriteThemUnlessNoWeb) {
  struct Case {
    const char* what;
    std::vector<std::string> door;    // the door's parameters after the bulletin, for a save
    std::vector<std::string> ranode;  // else: ranode wall DIR ... with BULL in the node
    bool written;
  };
  const Case cases[] = {
      {"a save", {"/4"}, {}, true},
      {"a save with /NOWEB", {"/NOWEB"}, {}, false},
      {"a save with /4 /noweb", {"/4", "/noweb"}, {}, false},
      {"a start that finds none", {}, {}, true},
      {"ranode clear", {}, {"clear", "2", "BULL"}, true},
      {"ranode clear /4 /NoWeb", {}, {"clear", "2", "BULL", "/4", "/NoWeb"}, false},
      {"ranode bulletin /noweb /4", {}, {"bulletin", "BULL", "/noweb", "/4"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    testsupport::MakeWallCallerNode(node, "Web Caller");
    const std::string wall = node.doorDir() + "/Q-Rolv.dat";
    testsupport::MakeWall(wall, {"Ann", "Bob"});
    if (!c.ranode.empty()) {
      std::vector<std::string> args{"wall", node.doorDir()};
      for (const std::string& a : c.ranode) args.push_back(a == "BULL" ? node / "BULL" : a);
      const RunResult run = testsupport::RunRanode(args);
      ASSERT_EQ(run.exitCode, 0) << run.output;
    } else {
      std::vector<std::string> argv{node.doorProgram(), "BULL"};
      argv.insert(argv.end(), c.door.begin(), c.door.end());
      WallCaller caller(node.path(), argv);
      ASSERT_TRUE(caller.AtTheMenu()) << caller.Received();
      if (!c.door.empty()) {
        ASSERT_TRUE(caller.Save("saved")) << caller.Received();
      }
      EXPECT_EQ(caller.End().exitCode, 0);
    }
    for (const char* name : {"BULL.html", "BULL.atom", "BULL.json"}) {
      EXPECT_EQ(FileExists(node / name), c.written) << name;
    }
    const std::string json = ReadFile(node / "BULL.json");
    if (c.written && !c.ranode.empty()) {
      EXPECT_NE(json.find("{\"screen\":2,\"author\":\"\",\"location\":\"\",\"header\":\"\""), std::string::npos) << json;
    }
    if (c.written && !c.door.empty()) {
      EXPECT_NE(json.find("\"author\":\"Web Caller\",\"location\":\"Testville\""), std::string::npos) << json;
    }
  }
}

// A message the sysop clears leaves the page, the feed and the JSON at once and for good: the
// door's later save leaves it out too, and the other messages stay.  The archive keeps it, and
// ranode marks it there.
TEST(WebFilesE2e, AClearedMessageLeavesThePageFeedAndJsonForGood) {
  Node node;
  testsupport::MakeWallCallerNode(node, "Web Caller");
  testsupport::MakeWall(node.doorDir() + "/Q-Rolv.dat", {"Ann", "Bob"});
  const std::string withdrawn = "withdrawn words";
  {
    // The second save takes the caller's own screen 1: the first is then in the archive alone.
    WallCaller caller(node.path(), {node.doorProgram(), "BULL"});
    ASSERT_TRUE(caller.AtTheMenu() && caller.Save("kept words") && caller.Save(withdrawn)) << caller.Received();
    EXPECT_EQ(caller.End().exitCode, 0);
  }
  ASSERT_NE(ReadFile(node / "BULL.atom").find(withdrawn), std::string::npos);
  const RunResult cleared = testsupport::RunRanode({"wall", node.doorDir(), "clear", "1", node / "BULL"});
  ASSERT_EQ(cleared.exitCode, 0) << cleared.output;
  EXPECT_TRUE(FileExists(node.doorDir() + "/Q-Rolv.withdrawn"));
  auto expectGone = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const char* name : {"BULL.html", "BULL.atom", "BULL.json", "BULL.ANS"}) {
      EXPECT_EQ(ReadFile(node / name).find(withdrawn), std::string::npos) << name;
    }
    for (const char* name : {"BULL.atom", "BULL.json"}) EXPECT_NE(ReadFile(node / name).find("kept words"), std::string::npos) << name;
    for (const char* other : {"Ann wrote this", "Bob wrote this"}) {
      EXPECT_NE(ReadFile(node / "BULL.html").find(other), std::string::npos) << other;
      EXPECT_NE(ReadFile(node / "BULL.json").find(other), std::string::npos) << other;
    }
  };
  expectGone("after the clear");
  {
    WallCaller caller(node.path(), {node.doorProgram(), "BULL"});
    ASSERT_TRUE(caller.AtTheMenu() && caller.Save("later words")) << caller.Received();
    EXPECT_EQ(caller.End().exitCode, 0);
  }
  expectGone("after a later save");
  // Valid files whose newest message is the later one, the kept one behind it.
  CheckFiles(node / "BULL", {"TEST BBS", "Web Caller", "Testville", 14, {"later words", "", "", "", "", "", ""}, 2});

  const door::ArchiveContents archive = testsupport::ReadArchive(node.doorDir() + "/Q-Rolv.log");
  ASSERT_EQ(archive.entries.size(), 3u);
  EXPECT_EQ(archive.entries[1].lines[0], withdrawn);
  const RunResult listed = testsupport::RunRanode({"wall", node.doorDir(), "archive"});
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  // The mark stands between the entry's first line and its texts, for this entry alone.
  const std::string marked = "by Web Caller\n  Withdrawn: cleared from the wall, left out of the web files\n"
                             "  Header: Web Caller of Testville said:\n  1: " + withdrawn + "\n";
  EXPECT_NE(listed.output.find(marked), std::string::npos) << listed.output;
  EXPECT_EQ(listed.output.find("Withdrawn"), listed.output.rfind("Withdrawn")) << listed.output;
  const RunResult json = testsupport::RunRanode({"wall", node.doorDir(), "archive", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.output;
  EXPECT_NE(json.output.find("\"lines\":[\"" + withdrawn + "\",\"\",\"\",\"\",\"\",\"\",\"\"],\"withdrawn\":true}"),
            std::string::npos)
      << json.output;
  EXPECT_EQ(json.output.find("\"withdrawn\":true"), json.output.rfind("\"withdrawn\":true"));
}

// Whatever lies at the withdrawn list's name, a save goes through.  Lines of junk are passed
// over; a list that cannot be read (a FIFO, never waited on; a file far too large) leaves every
// archived message out, rather than one that was withdrawn, and is logged.  A clear that cannot
// record its message leaves the wall as it was.
TEST(WebFilesE2e, AWithdrawnListOfAnyShapeHoldsNoSave) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> put;
    bool read;
  };
  const Case cases[] = {
      {"junk", [](const std::string& path) {
         testsupport::WriteFile(path, std::string("\0\x1b[2J\xFF\n", 7) + std::string(39, 'a') + "\n" +
                                          std::string(41, 'b') + "\n" + std::string(200000, 'c'));
       }, true},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }, false},
      {"a file far too large", [](const std::string& path) {
         testsupport::WriteFile(path, "");
         ASSERT_EQ(truncate(path.c_str(), 64 * 1024 * 1024), 0);
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node{testsupport::ShortPaths{}};  // the log line names the list and is cut at 255
    testsupport::MakeWallCallerNode(node, "Web Caller");
    const std::string list = node.doorDir() + "/Q-Rolv.withdrawn";
    c.put(list);
    {
      WallCaller caller(node.path(), {node.doorProgram(), "BULL"});
      ASSERT_TRUE(caller.AtTheMenu() && caller.Save("through")) << caller.Received();
      EXPECT_EQ(caller.End().exitCode, 0);
    }
    EXPECT_NE(ReadFile(node / "BULL.html").find("through"), std::string::npos);
    EXPECT_EQ(ReadFile(node / "BULL.atom").find("through") != std::string::npos, c.read);
    EXPECT_EQ(ReadFile(node / "BULL.json").find("\"archive\":[]") != std::string::npos, !c.read);
    const std::string log = ReadFile(node / "RA.LOG");
    EXPECT_EQ(log.find("VESKO: The withdrawn messages' list " + list + " could not be read (DOS error 5), so the "
                       "feed and the JSON hold no archived message; the wall and its bulletins are saved") !=
                  std::string::npos,
              !c.read)
        << log;
  }
  testsupport::TempDir dir;
  const std::string wall = dir / "Q-Rolv.dat";
  testsupport::MakeWall(wall, {"Ann"});
  ASSERT_EQ(mkfifo((dir / "Q-Rolv.withdrawn").c_str(), 0644), 0);
  const std::string before = ReadFile(wall);
  const RunResult refused = testsupport::RunRanode({"wall", dir.path(), "clear", "1"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.output.find("ranode wall: cannot record the message as withdrawn in " + (dir / "Q-Rolv.withdrawn") +
                                " (DOS error "),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(ReadFile(wall), before);
}

// The BBS's name on the page and in the feed: the setting wins, else the name the drop file
// gives, else the fallback; ranode keeps it.  A start writes the files of a wall that has none.
TEST(WebFilesE2e, TheBbsNameIsTheSettingElseTheDropFiles) {
  struct Case {
    const char* what;
    std::vector<std::string> make;
    std::vector<std::string> env;
    const char* name;  // as the page's heading shows it, HTML-escaped
  };
  const Case cases[] = {
      {"DORINFO1.DEF's first line", {"--bbs-name", "Anchor & Co BBS"}, {}, "Anchor &amp; Co BBS"},
      {"the setting over DORINFO1.DEF", {"--bbs-name", "Anchor BBS"}, {"PARLOSIGN_BBS_NAME=  Caf\xC3\xA9 <Wall>  "},
       "Caf\xC3\xA9 &lt;Wall&gt;"},
      {"DOOR32.SYS's line 4", {"--door32", "--bbs-name", "Peer Test BBS"}, {}, "Peer Test BBS"},
      {"DORINFO3.DEF alone", {"--dorinfo-only", "--node", "3", "--bbs-name", "Dorinfo BBS"}, {}, "Dorinfo BBS"},
      {"CHAIN.TXT", {"--chain-txt", "--bbs-name", "Chain BBS"}, {}, "Chain BBS"},
      {"neither", {"--door32", "--bbs-name", ""}, {}, "This BBS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    testsupport::MakeNode(node, c.make);
    testsupport::MakeWall(node.doorDir() + "/Q-Rolv.dat", {"Ann"});
    RunOptions o = testsupport::AtTerminalTypingQ();  // the sysop leaves the door's menu
    o.env = c.env;
    o.unsetEnv = {"RA", "FOSSIL_COM1", "PARLOSIGN_BBS_NAME"};
    const auto run = testsupport::RunNodeDoor(node, {node / "BULL"}, o);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(ReadFile(node / "BULL.html").find(std::string("<h1>") + c.name + "</h1>"), std::string::npos)
        << ReadFile(node / "BULL.html").substr(0, 2000);
    EXPECT_NE(ReadFile(node / "BULL.atom").find(std::string("<title>") + c.name + ": the message wall</title>"),
              std::string::npos);
    // ranode has no drop file: it keeps the name the door wrote.
    const RunResult cleared = testsupport::RunRanode({"wall", node.doorDir(), "clear", "1", node / "BULL"});
    ASSERT_EQ(cleared.exitCode, 0) << cleared.output;
    EXPECT_NE(ReadFile(node / "BULL.html").find(std::string("<h1>") + c.name + "</h1>"), std::string::npos);
  }
}

// A FIFO put where the page goes is never waited on: the save ends, the feed and the JSON are
// written, and the log names the page; so does ranode.
TEST(WebFilesE2e, AFifoAtThePageHoldsNoSaveAndIsLogged) {
  Node node{testsupport::ShortPaths{}};  // the log line names the page and is cut at 255
  testsupport::MakeWallCallerNode(node, "Fifo Caller");
  ASSERT_EQ(mkfifo((node / "BULL.html").c_str(), 0644), 0);
  {
    WallCaller caller(node.path(), {node.doorProgram(), "BULL"});
    ASSERT_TRUE(caller.AtTheMenu() && caller.Save("through")) << caller.Received();
    EXPECT_EQ(caller.End().exitCode, 0);
  }
  EXPECT_NE(ReadFile(node / "BULL.json").find("\"through\""), std::string::npos);
  EXPECT_NE(ReadFile(node / "BULL.atom").find("through"), std::string::npos);
  const std::string log = ReadFile(node / "RA.LOG");
  EXPECT_NE(log.find("VESKO: The web file " + node.path() + "/BULL.html is not written: "), std::string::npos) << log;
  // ranode writes the others too, and says what it could not write in its exit code.
  const RunResult ranode = testsupport::RunRanode({"wall", node.doorDir(), "bulletin", node / "BULL"});
  EXPECT_EQ(ranode.exitCode, 1);
  EXPECT_NE(ranode.output.find("ranode wall: The web file " + node.path() + "/BULL.html is not written: "),
            std::string::npos)
      << ranode.output;
  EXPECT_TRUE(FileExists(node / "BULL.ANS"));
}

}  // namespace
