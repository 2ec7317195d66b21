// The files that the BBS leaves for a door or keeps: EXITINFO.BBS (the caller's record and the
// data of this call), DORINFO1.DEF (the port), USERON.BBS (who is on which line), CONFIG.RA and
// MODEM.RA.  Each record is held as its byte block, so that the write-back returns every byte
// the door did not change.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kit/util/byte_record.h"

namespace kit {

struct ExitInfoRecord : ByteRecord<2363> {
  static constexpr WordField baudRate{0};
  static constexpr LongField systemCalls{2};
  static constexpr TextField<35> lastCaller{6};
  static constexpr TextField<35> callerName{241};
  static constexpr TextField<25> location{277};
  static constexpr TextField<50> addressLine1{354};
  static constexpr TextField<50> addressLine2{405};
  static constexpr TextField<50> addressLine3{456};
  static constexpr TextField<35> handle{507};
  static constexpr TextField<80> comment{543};
  static constexpr TextField<15> dataPhone{628};
  static constexpr TextField<15> voicePhone{644};
  static constexpr TextField<5> lastCallTime{660};
  static constexpr TextField<8> lastCallDate{666};
  static constexpr ByteField attributes{675};
  static constexpr ByteField attributes2{676};
  static constexpr ByteField flags{677};  // flag sets A to D at 677 + 0 to 3
  static constexpr LongField netmailCredit{681};
  static constexpr WordField messagesPosted{689};
  static constexpr WordField securityLevel{691};
  static constexpr LongField lastReadMessage{693};
  static constexpr LongField timesCalled{697};
  static constexpr LongField uploads{701};
  static constexpr LongField downloads{705};
  static constexpr LongField uploadKb{709};
  static constexpr LongField downloadKb{713};
  static constexpr IntegerField minutesUsed{721};
  static constexpr WordField screenLength{723};
  static constexpr WordField groupNumber{726};
  static constexpr TextField<8> firstCallDate{1128};
  static constexpr TextField<8> birthDate{1137};
  static constexpr TextField<8> subscriptionDate{1146};
  static constexpr ByteField languageNumber{1156};
  static constexpr ByteField dateFormat{1157};
  static constexpr TextField<35> forwardTo{1158};
  static constexpr WordField messageArea{1194};
  static constexpr WordField fileArea{1196};
  static constexpr ByteField defaultProtocol{1198};
  static constexpr WordField fileGroup{1199};
  static constexpr ByteField sex{1202};
  static constexpr WordField messageGroup{1207};
  static constexpr ByteField eventStatus{1257};
  static constexpr TextField<5> eventTime{1258};
  static constexpr ByteField eventErrorLevel{1264};
  static constexpr WordField minutesLeft{1293};
  static constexpr IntegerField userRecordNumber{1299};
  static constexpr WordField pagesThisCall{1303};
  static constexpr WordField downloadLimit{1305};
  static constexpr TextField<5> writtenAt{1307};
  static constexpr BoolField wantsChat{1317};
  static constexpr BoolField errorFreeConnect{1971};
  static constexpr BoolField sysopNext{1972};
  static constexpr BoolField emsiSession{1973};
  static constexpr TextField<40> emsiRequests{2097};
  static constexpr TextField<40> emsiSoftware{2138};
  static constexpr ByteField statusPage{2263};
  static constexpr BoolField ripMode{2276};

  static constexpr ByteField Flags(int set) { return {677 + static_cast<std::size_t>(set)}; }
};

struct ConfigRecord : ByteRecord<6331> {
  static constexpr WordField versionId{0};
  static constexpr TextField<5> pagingStart{595};  // .At(day), day 0 = Sunday
  static constexpr TextField<5> pagingEnd{637};
  static constexpr TextField<60> textDir{812};
  static constexpr TextField<60> messageBaseDir{995};
  static constexpr TextField<60> systemDir{1056};
  static constexpr TextField<35> sysopName{1374};
  static constexpr TextField<60> logFileName{1410};
  static constexpr BoolField directWrites{1475};
  static constexpr BoolField snowCheck{1476};
  static constexpr BoolField allowEmbeddedCommands{1496};
  static constexpr ByteField statusForeground{1524};
  static constexpr ByteField statusBackground{1525};
  static constexpr ByteField chatFlagForeground{1528};
  static constexpr ByteField chatFlagBackground{1529};
  static constexpr BoolField multiLine{1538};
  static constexpr BoolField shortLogLines{1547};
  static constexpr TextField<60> sysopKeys{1552};  // .At(n - 1) for Alt-Fn
  static constexpr BoolField shellSwap{3026};
  static constexpr OpenTextField semaphoreDir{3027};

  static constexpr std::uint16_t kMinimumVersion = 512;
  static constexpr std::uint16_t kNewestKnownVersion = 0x02FF;  // RemoteAccess 2.x
};

struct ModemRecord : ByteRecord<1159> {
  static constexpr BoolField sendBreak{10};
  static constexpr OpenTextField errorFreeSuffix{843};
};

struct UserOnRecord : ByteRecord<214> {
  static constexpr TextField<35> name{0};
  static constexpr TextField<35> handle{36};
  static constexpr ByteField line{72};
  static constexpr TextField<25> city{75};
};

// Which BBS file described the call.
enum class DropFileKind { kRemoteAccess, kDoor32, kDoorSys, kChainTxt, kDorinfo, kBbsDevDrp };

// The run-wide state of the door session.
struct SessionState {
  ExitInfoRecord exitInfo;
  ConfigRecord config;
  ModemRecord modem;
  UserOnRecord userOn;

  std::string ProgramDir;     // ends in a backslash
  std::string StartDir;       // ends in a backslash
  std::string startDirRaw;    // as the platform reported it, for the last change of directory
  std::string BbsSystemDir;   // ends in a backslash unless empty
  std::string ExitInfoPath;   // absolute

  bool LocalMode = false;
  bool KitStarted = false;
  bool bbsFound = false;
  std::string lostLogLine;  // the last line that the log would not take; "" while it takes them
  bool ConfigLoaded = false;
  bool ExitInfoLoaded = false;
  bool ExitInfoWritten = false;
  bool AnsiEnabled = true;
  bool AvatarEnabled = false;
  bool userOnFound = false;
  bool fromDoor32 = false;    // the caller came in a drop file other than RA's (dropFileKind):
                              // nothing is read or written back
  DropFileKind dropFileKind = DropFileKind::kRemoteAccess;
  std::string bbsName;        // the BBS that the drop file names (DOOR32.SYS, DORINFOn.DEF, CHAIN.TXT,
                              // BBSDEV.DRP), as written; empty for a call without a BBS
  std::string namedCharset;   // the character set a drop file names ("UTF-8", "CP437"), or empty
  int namedColumns = 0;       // the screen size a drop file names, or 0
  int namedRows = 0;

  int ComPort = 0;            // the port digit of DORINFO1.DEF; COM1 is 1
  std::string lineReason;     // why the caller's line is the one taken, for the log; "" if plain
  std::string shellMessageBefore;  // framing lines of the sysop's DOS shell
  std::string shellMessageAfter;
  std::uint8_t NodeNumber = 1;
  int UserOnIndex = 0;
};

extern SessionState& session;  // the run's (run.h)

bool FileFoundHereOrIn(std::string_view fileName, std::string_view environmentVariable);
void DetectBbs();
void ReadConfigFiles();
void ReadExitInfo();
void ReadDropFiles();
// The decoding halves of two readers: the caller's record from the bytes of EXITINFO.BBS (a
// shorter file fills only its start), and one record of USERON.BBS, the index-th, taken as
// the caller's entry when it names the caller.
void TakeExitInfo(std::span<const std::uint8_t> bytes);
void TakeUserOnRecord(const UserOnRecord& record, int index);
void WriteExitInfo();
void WriteUserOnEntry();

// The caller's name and location as the door shows, stores and logs them: cleaned of the
// control bytes and codes that a caller may have chosen at sign-up (CleanText).  The records
// keep the bytes as the BBS gave them, for the write-back.
std::string CallerName();
std::string CallerLocation();

}  // namespace kit
