/*
 * Checks how wall messages become echomail and come back, first on values in memory and then
 * through real message bases in temporary directories. The early tests cover file names, the
 * sysop's settings, addresses, the kludge line and the conversion both ways. The later ones run
 * whole imports and exports, where a settings file beside the wall names the base and this
 * system's own address. An import leaves its result in the board, the list of MSGIDs taken and the
 * archive, so the tests read these files as well as the returned counts.
 */
#include "door/echo_area.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/echo_mail.h"
#include "door/wall_archive.h"
#include "support/node.h"

namespace door {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// The address is dereferenced unchecked, so a caller must pass one that ParseFtnAddress accepts.
EchoArea Area(const std::string& base, const std::string& address = "21:1/101") {
  return {base, *ParseFtnAddress(address), "Townsville BBS", "PARLO_WALL"};
}

// The empty lines between the texts show that a conversion keeps each line in its place: "third"
// must stay third and "last" seventh.
MessageScreen Screen(const std::string& author, const std::string& first, std::int16_t colour = 14) {
  MessageScreen s;
  s.author = author;
  s.header = author + " said:";
  s.colour = colour;
  s.lines = {first, "", "third", "", "", "", "last"};
  return s;
}

TEST(EchoArea, FileNamesBesideTheWall) {
  EXPECT_EQ(EchoAreaFileName("/d/Q-Rolv.dat"), "/d/Q-Rolv.ftn");
  EXPECT_EQ(EchoAreaFileName("/d/Q-ROLV.DAT"), "/d/Q-ROLV.FTN");
  EXPECT_EQ(EchoAreaFileName("/d/Q-Rolv.3"), "/d/Q-Rolv.3.ftn");
  EXPECT_EQ(SeenMsgIdsFileName("/d/Q-Rolv.dat"), "/d/Q-Rolv.ids");
  EXPECT_EQ(RefusedSystemsFileName("/d/Q-Rolv.3"), "/d/FTNTWIT.CTL");
}

TEST(EchoArea, TheSysopsFile) {
  // The sample mixes both kinds of line end, keywords in differing case and padded values. The
  // base loses its .jhr ending, the address its domain, and the tag comes out in capitals.
  const EchoAreaRead good = ParseEchoArea(
      "; the wall's echo\r\nbase /ftn/msg/wall.jhr\nADDRESS 21:1/101.2@fsxnet\n  System   Townsville BBS  \nArea parlo_wall\n");
  ASSERT_TRUE(good.area);
  EXPECT_TRUE(good.problems.empty());
  EXPECT_EQ(good.area->base, "/ftn/msg/wall");
  EXPECT_EQ(good.area->address.Text(), "21:1/101.2");
  EXPECT_EQ(good.area->system, "Townsville BBS");
  EXPECT_EQ(good.area->tag, "PARLO_WALL");

  struct Case {
    const char* text;
    const char* problem;
  };
  for (const Case& c : {Case{"Address 21:1/101\nArea X\n", "no Base"},
                        Case{"Base b\nAddress 1/101\nArea X\n", "is no FTN address"},
                        Case{"Base b\nAddress 21:1/101\n", "no Area"},
                        Case{"Base b\nAddress 21:1/101\nArea X\nColour 3\n", "unknown setting"}}) {
    const EchoAreaRead read = ParseEchoArea(c.text);
    ASSERT_FALSE(read.problems.empty()) << c.text;
    EXPECT_NE(read.problems[0].find(c.problem), std::string::npos) << read.problems[0];
  }
  // Without a Base there is nothing to open, so the result holds no area as well as a problem.
  EXPECT_FALSE(ParseEchoArea("Address 21:1/101\nArea X\n").area);
  // An unknown setting is named, and the area still works.
  EXPECT_TRUE(ParseEchoArea("Base b\nAddress 21:1/101\nArea X\nColour 3\n").area);
}

TEST(EchoArea, Addresses) {
  struct Case {
    const char* text;
    const char* read;  // nullptr: no address
  };
  // Point 0 means the system itself and is left out of the text, so 21:1/101.0 and 21:1/101 read
  // as one address. Trailing letters, a zero zone, a negative net and a zone of 99999 each make
  // the whole address invalid.
  for (const Case& c : {Case{"21:1/101", "21:1/101"}, Case{"2:5020/999.1", "2:5020/999.1"},
                        Case{"21:1/101.0@fsxnet", "21:1/101"}, Case{"21:1", nullptr}, Case{"1/101", nullptr},
                        Case{"21:1/101x", nullptr}, Case{"0:1/1", nullptr}, Case{"21:-1/5", nullptr},
                        Case{"99999:1/1", nullptr}, Case{"", nullptr}}) {
    const auto a = ParseFtnAddress(c.text);
    if (c.read == nullptr) {
      EXPECT_FALSE(a) << c.text;
    } else {
      ASSERT_TRUE(a) << c.text;
      EXPECT_EQ(a->Text(), c.read);
    }
  }
}

TEST(EchoArea, TheWallsKludge) {
  EXPECT_EQ(FormatWallKludge({12, 3}), "PARLOSIGN: 1 COLOUR 12 SCREEN 3");
  struct Case {
    const char* line;
    int colour;  // -99: not the wall's kludge
    int screen;
  };
  // The words may come in either order and unknown ones are passed over. A missing screen counts
  // as 1, but a missing colour, another version number or a screen above 4 rejects the line.
  for (const Case& c : {Case{"PARLOSIGN: 1 COLOUR 12 SCREEN 3", 12, 3}, Case{"PARLOSIGN: 1 SCREEN 2 COLOUR 9", 9, 2},
                        Case{"PARLOSIGN: 1 COLOUR 4 SCREEN 1 LATER 7", 4, 1},  // a later version's word
                        Case{"PARLOSIGN: 1 COLOUR 4", 4, 1}, Case{"PARLOSIGN: 2 COLOUR 4", -99, 0},
                        Case{"PARLOSIGN: 1 SCREEN 2", -99, 0}, Case{"PARLOSIGN: 1 COLOUR 4 SCREEN 5", -99, 0},
                        Case{"PARLOSIGN: 1 COLOUR x SCREEN 1", -99, 0}, Case{"PID: Parlosign 1.10.0", -99, 0},
                        Case{"PARLOSIGN: 1 COLOUR 99999 SCREEN 1", -99, 0}}) {
    const auto k = ParseWallKludge(c.line);
    if (c.colour == -99) {
      EXPECT_FALSE(k) << c.line;
    } else {
      ASSERT_TRUE(k) << c.line;
      EXPECT_EQ(k->colour, c.colour) << c.line;
      EXPECT_EQ(k->screen, c.screen) << c.line;
    }
  }
}

TEST(EchoArea, AWallMessageAsEchomail) {
  // The last argument holds the serial, the time in UTC seconds and the zone's offset in minutes.
  // The serial becomes the eight hex digits of the MSGID, and -300 becomes the -0500 of TZUTC.
  const jam::Message m = EchoMessageOf(Screen("Jane Doe", "Hello"), 2, Area("/b"), {0x5f3a0c21, 1798876929, -300});
  EXPECT_EQ(m.Field(jam::kMsgId), "21:1/101 5f3a0c21");
  EXPECT_EQ(m.Field(jam::kSenderName), "Jane Doe");
  EXPECT_EQ(m.Field(jam::kReceiverName), "All");
  // The date is stored as local time: 300 minutes, or 18000 seconds, are taken off the UTC value.
  EXPECT_EQ(m.dateWritten, 1798876929u - 300 * 60);
  EXPECT_EQ(m.attribute, jam::kLocal | jam::kTypeEcho);
  // The literal is split after \x01 because C is a hex digit: unsplit, the compiler would read
  // \x01C as one escape.
  const std::string kludges = "\x01TZUTC: -0500\r\x01" "CHRS: CP437 2\r\x01PID: Parlosign " PARLOSIGN_VERSION
                              "\r\x01PARLOSIGN: 1 COLOUR 14 SCREEN 2\r";
  ASSERT_EQ(m.text.substr(0, kludges.size()), kludges);
  // Each wall line ends in a carriage return, empty ones included: 6 characters for Hello, 1 for
  // the empty line, 6 for third, 3 for three empty lines and 5 for last make 21.
  EXPECT_EQ(m.text.substr(kludges.size(), 21), "Hello\r\rthird\r\r\r\rlast\r");
  EXPECT_TRUE(m.text.ends_with("\r * Origin: Townsville BBS (21:1/101)\r"));
  EXPECT_EQ(m.text.size() & 0x80, 0u);  // see JamBase.OffsetsAndLengthsKeepBytesBelow0x80
}

TEST(EchoArea, EchomailOfAnotherSystemOnTheWall) {
  // The message is read back just as built, with its kludges still at the head of the text.
  // Cleaning takes out the escape byte and the backtick but leaves the printable rest, so [2J
  // stays as harmless-looking text.
  jam::Message m = EchoMessageOf(Screen("Jane Doe", "Hi \x1b[2Jthere`c"), 1, Area("/b"), {7, 0, 0});
  const auto in = NetworkMessageOf(m);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->msgid, "21:1/101 00000007");
  EXPECT_EQ(in->from.Text(), "21:1/101");
  EXPECT_EQ(in->system, "Townsville BBS");
  EXPECT_EQ(in->screen.header.Str(), "Jane Doe of Townsville BBS (21:1/101) said:");
  EXPECT_EQ(in->screen.author.Str(), "Jane Doe");
  EXPECT_EQ(in->screen.colour, 14);
  EXPECT_EQ(in->screen.lines[0].Str(), "Hi [2Jtherec") << "cleaned as a caller's name";
  EXPECT_EQ(in->screen.lines[6].Str(), "last");

  // As a tosser stores it: kludges in subfields, the text without them, and lines cut.
  jam::Message tossed;
  tossed.fields = {{jam::kSenderName, "Sam \x07Smith"},
                   {jam::kMsgId, "21:1/102 0000abcd"},
                   {jam::kKludge, "PARLOSIGN: 1 COLOUR 77 SCREEN 1"}};
  // The first line has 114 characters and must be cut to 60. The tear line and the origin line are
  // not part of the message, so the second wall line stays empty.
  tossed.text = "only one line " + std::string(100, 'z') + "\r--- x\r * Origin: " + std::string(90, 'S') +
                " (21:1/102)\r";
  const auto cut = NetworkMessageOf(tossed);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->screen.author.Str(), "Sam Smith");
  // The kludge's colour of 77 does not reject the message: it is shown in colour 7 instead.
  EXPECT_EQ(cut->screen.colour, 7) << "a colour the wall lacks";
  EXPECT_EQ(cut->screen.lines[0].Str().size(), 60u);
  EXPECT_EQ(cut->screen.lines[1].Str(), "");
  // The 90-character system name cannot fit, so the name is shortened and the address at the end
  // survives whole.
  EXPECT_LE(cut->screen.header.Str().size(), 65u);
  EXPECT_TRUE(cut->screen.header.Str().ends_with(" (21:1/102) said:")) << cut->screen.header.Str();

  jam::Message other;  // echomail that no wall wrote
  other.fields = {{jam::kSenderName, "Ann"}, {jam::kMsgId, "21:1/5 00000001"}};
  other.text = "Hello all\r";
  EXPECT_FALSE(NetworkMessageOf(other));
  // fields[1] is the MSGID by its place in the list above, so that order matters here.
  tossed.fields[1].data = "";  // no MSGID: cannot be told apart from its copies
  EXPECT_FALSE(NetworkMessageOf(tossed));
}

TEST(EchoArea, RefusedSystems) {
  const std::string list = "; systems the sysop refuses\n21:1/101\n21:3/*   the whole net\n\n";
  struct Case {
    const char* address;
    bool refused;
  };
  for (const Case& c : {Case{"21:1/101", true}, Case{"21:1/101.0", true}, Case{"21:1/1010", false},
                        Case{"21:3/7", true}, Case{"21:30/7", false}, Case{"21:1/102", false}}) {
    EXPECT_EQ(IsRefused(*ParseFtnAddress(c.address), list), c.refused) << c.address;
  }
}

// Import into a wall file in a temporary directory from a base written as a tosser would.
struct Wall {
  // The directory must stay the first member: board and base are built from it, and members are
  // initialised in the order of their declaration.
  TempDir dir;
  std::string board = dir / "Q-Rolv.dat";
  std::string base = dir / "msg";
  std::vector<std::string> log;
  // The logger holds this object's address, so a Wall must not be copied or moved: the copy would
  // log into the first one.
  EchoLog logger = [this](const std::string& line) { log.push_back(line); };

  Wall() {
    // The area's own address is 21:1/102, so a message that Put writes under that address counts
    // as this system's own.
    WriteFile(dir / "Q-Rolv.ftn", "Base " + base + "\nAddress 21:1/102\nSystem Here\nArea PARLO_WALL\n");
  }
  // msgid, when given, stands in the MSGID subfield instead of the door's own.
  void Put(const MessageScreen& s, const std::string& address, std::uint32_t serial, const std::string& msgid = "") {
    jam::Base b;
    ASSERT_EQ(b.Open(base, true), 0);
    ASSERT_EQ(b.Lock(0), 0);
    jam::Message m = EchoMessageOf(s, 1, Area(base, address), {serial, 0, 0});
    // Replaces the local mark that EchoMessageOf sets, so that the message does not look like one
    // entered here.
    m.attribute = jam::kSent | jam::kTypeEcho;
    for (jam::Subfield& f : m.fields) {
      if (f.id == jam::kMsgId && !msgid.empty()) f.data = msgid;
    }
    ASSERT_EQ(b.Append(m), 0);
  }
  ImportResult Import(MessageBoard& wall) { return ImportMessages(board, wall, logger); }
};

TEST(EchoImport, NewMessagesOnceInTheirOrderNeverOurOwn) {
  Wall w;
  w.Put(Screen("Ann", "first"), "21:1/101", 1);
  w.Put(Screen("Own", "ours"), "21:1/102", 2);  // this system's own, come back through the hub
  w.Put(Screen("Bob", "second"), "21:1/103", 3);
  MessageBoard board;
  EXPECT_EQ(w.Import(board).imported, 2);
  // Messages go on in the base's order and each new one takes screen 1, so Bob's, the later,
  // stands above Ann's.
  EXPECT_EQ(ScreenOf(board, 1).author.Str(), "Bob");
  EXPECT_EQ(ScreenOf(board, 2).author.Str(), "Ann");
  MessageBoard disk;
  ASSERT_EQ(ReadBoardFile(w.board, disk).records, 1);
  EXPECT_EQ(ScreenOf(disk, 1).header.Str(), "Bob of Townsville BBS (21:1/103) said:");
  // Only the messages taken are listed; this system's own is passed over without an entry.
  EXPECT_EQ(ReadFile(w.dir / "Q-Rolv.ids"), "21:1/101 00000001\n21:1/103 00000003\n");
  const ArchiveContents archive = ParseArchive(ReadFile(w.dir / "Q-Rolv.log"));
  ASSERT_EQ(archive.entries.size(), 2u);
  // The archive runs the other way from the wall, with the oldest entry first.
  EXPECT_EQ(archive.entries[1].origin, "21:1/103 00000003");

  // Again, after a new copy of Ann's message and with the base's place forgotten.
  w.Put(Screen("Ann", "first"), "21:1/101", 1);
  // Emptying the last-read file makes the import start from the beginning of the base. Only the
  // list of MSGIDs then keeps Ann's and Bob's messages from going on again, and Ann's new copy has
  // the same MSGID.
  WriteFile(w.base + ".jlr", "");
  EXPECT_EQ(w.Import(board).imported, 0);
  w.Put(Screen("Cy", "third"), "21:1/104", 4);
  EXPECT_EQ(w.Import(board).imported, 1);
  EXPECT_EQ(ScreenOf(board, 1).author.Str(), "Cy");
  EXPECT_TRUE(w.log.empty()) << w.log[0];
}

TEST(EchoImport, RefusedAndDamagedMessagesStayOff) {
  Wall w;
  WriteFile(w.dir / "FTNTWIT.CTL", "21:1/101\n");
  w.Put(Screen("Ann", "refused"), "21:1/101", 1);
  w.Put(Screen("Bob", "damaged"), "21:1/103", 2);
  w.Put(Screen("Cy", "whole"), "21:1/104", 3);
  std::string jdx = ReadFile(w.base + ".jdx");
  // A JAM index record is 8 bytes: a CRC of 4, then the header's offset of 4, low byte first.
  // Bob's is the second record, with its offset in bytes 12 to 15, so 0x7F in byte 14 puts it
  // beyond 8 million.
  jdx[14] = '\x7F';  // Bob's header lies past the end of the header file
  WriteFile(w.base + ".jdx", jdx);
  MessageBoard board;
  const ImportResult r = w.Import(board);
  EXPECT_EQ(r.imported, 1);
  // The refused message and the damaged one both count as skipped, and neither makes the import a
  // failure.
  EXPECT_EQ(r.skipped, 2);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(ScreenOf(board, 1).author.Str(), "Cy");
  EXPECT_EQ(ScreenOf(board, 2).author.Str(), "");
  // The damage is logged before the refusal, although the refused message stands earlier in the
  // base.
  ASSERT_EQ(w.log.size(), 2u);
  EXPECT_NE(w.log[0].find("message 2: its index points outside"), std::string::npos) << w.log[0];
  EXPECT_NE(w.log[1].find("refused"), std::string::npos) << w.log[1];
}

// A MSGID is printable text: one with control bytes from a hostile system would put them into
// the list of MSGIDs taken (a line end there splits its line in two) and codes for the sysop's
// terminal into the archive that the sysop reads there.
TEST(EchoImport, AMsgidWithControlBytesIsNoWallMessage) {
  Wall w;
  w.Put(Screen("Ann", "split"), "21:1/101", 1, "21:1/101 0000\n0001");
  // Escape, ]0; and a closing bell are the sequence by which many terminals set their window
  // title.
  w.Put(Screen("Bob", "codes"), "21:1/103", 2, "21:1/103 \x1b]0;owned\x07");
  w.Put(Screen("Cy", "whole"), "21:1/104", 4);
  MessageBoard board;
  EXPECT_EQ(w.Import(board).imported, 1);
  EXPECT_EQ(ScreenOf(board, 1).author.Str(), "Cy");
  EXPECT_EQ(ScreenOf(board, 2).author.Str(), "");
  EXPECT_EQ(ReadFile(w.dir / "Q-Rolv.ids"), "21:1/104 00000004\n");
  const std::string archive = ReadFile(w.dir / "Q-Rolv.log");
  EXPECT_EQ(archive.find_first_of("\x1b\x07"), std::string::npos) << archive;
}

// The area file switches the exchange on: without it, import and export both return without a log
// line, and no board file is made.
TEST(EchoImport, AWallWithoutAnAreaFileStaysLocal) {
  TempDir dir;
  MessageBoard board;
  std::vector<std::string> log;
  const ImportResult r = ImportMessages(dir / "Q-Rolv.dat", board, [&](const std::string& l) { log.push_back(l); });
  EXPECT_EQ(r.imported, 0);
  EXPECT_FALSE(r.failed);
  EXPECT_TRUE(log.empty());
  ExportMessage(dir / "Q-Rolv.dat", Screen("Ann", "x"), 1, [&](const std::string& l) { log.push_back(l); });
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(testsupport::FileExists(dir / "Q-Rolv.dat"));
}

TEST(EchoExport, AFailureIsLoggedAndNamesTheBase) {
  TempDir dir;
  // The / binds tighter than the +, so the path is built before the strings are joined. Its
  // directories do not exist, so the base cannot be created.
  WriteFile(dir / "Q-Rolv.ftn", "Base " + dir / "no/such/dir/wall" + "\nAddress 21:1/101\nArea W\n");
  std::vector<std::string> log;
  ExportMessage(dir / "Q-Rolv.dat", Screen("Ann", "x"), 1, [&](const std::string& l) { log.push_back(l); });
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("not in the echo area W"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("no/such/dir/wall"), std::string::npos) << log[0];
}

TEST(EchoExport, SerialsNeverRepeat) {
  TempDir dir;
  WriteFile(dir / "Q-Rolv.ftn", "Base " + dir / "wall" + "\nAddress 21:1/101\nArea W\n");
  const EchoLog none = [](const std::string&) {};
  // The same screen is exported three times in quick succession, so neither the text nor the
  // clock's second can be relied on to tell the MSGIDs apart.
  for (int i = 0; i < 3; ++i) ExportMessage(dir / "Q-Rolv.dat", Screen("Ann", "x"), 1, none);
  jam::Base base;
  ASSERT_EQ(base.Open(dir / "wall", false), 0);
  const jam::BaseRead read = base.Read(1);
  // The logger above discards its lines, so this count is what shows that all three exports
  // reached the base.
  ASSERT_EQ(read.messages.size(), 3u);
  EXPECT_NE(read.messages[0].Field(jam::kMsgId), read.messages[1].Field(jam::kMsgId));
  EXPECT_NE(read.messages[1].Field(jam::kMsgId), read.messages[2].Field(jam::kMsgId));
}

}  // namespace
}  // namespace door
