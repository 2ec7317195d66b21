// The FOSSIL driver's buffers: the transmit buffer that collects encoded output and the age
// check that sends it out, the receive buffer that holds decoded input.
#include <algorithm>
#include <cstdint>
#include <array>

#include "platform/fossil_driver.h"

namespace platform::fossil {

std::size_t TxPending() { return driver.txEnd - driver.txHead; }

std::size_t RxPending() { return driver.rxEnd - driver.rxHead; }

// Telnet decoding never makes more bytes than it reads; UTF-8 decoding may add one "?" for a
// sequence begun in an earlier read, so that much room is kept free.
std::size_t RxLimit() { return kReceiveCapacity - (driver.utf8 ? line::kMaxDecodedBytes : 0); }

void DropOutput() { driver.txHead = driver.txEnd = 0; }

void StoreByte(std::uint8_t b) {
  if (!driver.utf8) {
    driver.rx[driver.rxEnd++] = b;
    ++driver.received;
    return;
  }
  std::array<std::uint8_t, line::kMaxDecodedBytes> decoded;
  const int count = line::DecodeUtf8(driver.utf8In, b, decoded.data());
  for (int i = 0; i < count; ++i) driver.rx[driver.rxEnd++] = decoded[static_cast<std::size_t>(i)];
  driver.received += static_cast<std::uint64_t>(count);
}

// Puts telnet commands of the door's own after the output collected so far.  Only a client
// that floods the line with requests while it reads nothing can find the buffer full; its
// requests then go unanswered.
void QueueCommand(const std::uint8_t* bytes, std::size_t count) {
  if (driver.lost) return;
  if (driver.txEnd + count > kTransmitCapacity && driver.txHead > 0) {
    std::copy(driver.tx.begin() + static_cast<std::ptrdiff_t>(driver.txHead),
              driver.tx.begin() + static_cast<std::ptrdiff_t>(driver.txEnd), driver.tx.begin());
    driver.txEnd -= driver.txHead;
    driver.txHead = 0;
  }
  if (driver.txEnd + count > kTransmitCapacity) return;
  std::copy_n(bytes, count, driver.tx.begin() + static_cast<std::ptrdiff_t>(driver.txEnd));
  driver.txEnd += count;
}

std::uint8_t TakeReceived() {
  ++driver.taken;
  return driver.rx[driver.rxHead++];
}

void NoteOutputOnItsWay() { driver.receivedWhileSending = driver.received; }

// Puts the encoded form of b into the transmit buffer, pushing the buffer out first when full.
// False once the line is lost.
bool Buffer(std::uint8_t b) {
  // UTF-8 never holds a 255, so telnet has to double only a byte that passes unchanged.
  std::array<std::uint8_t, line::kMaxUtf8Bytes + 1> bytes{b, 0};
  std::size_t count = 1;
  if (driver.utf8) count = static_cast<std::size_t>(line::EncodeUtf8(driver.utf8Out, b, bytes.data()));
  if (driver.telnet && count == 1) count = static_cast<std::size_t>(line::EncodeTelnet(bytes[0], bytes.data()));
  if (driver.txEnd + count > driver.txCapacity) PushAll();
  if (driver.lost) return false;
  if (TxPending() == 0) driver.flushDueNs = NowNs() + kMaxOutputAgeNs;
  std::copy_n(bytes.begin(), count, driver.tx.begin() + static_cast<std::ptrdiff_t>(driver.txEnd));
  driver.txEnd += count;
  return true;
}

// Bytes that no encoding of the line changes are copied as they are, as much as fits at a time.
void BufferPlain(const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    if (driver.txEnd >= driver.txCapacity) PushAll();
    if (driver.lost) return;
    if (TxPending() == 0) driver.flushDueNs = NowNs() + kMaxOutputAgeNs;
    const std::size_t n = std::min(count, driver.txCapacity - driver.txEnd);
    std::copy_n(bytes, n, driver.tx.begin() + static_cast<std::ptrdiff_t>(driver.txEnd));
    driver.txEnd += n;
    bytes += n;
    count -= n;
  }
}

// Transmit and Status come once per byte of a long text, and a clock read costs as much as
// the rest of the byte's work: while a few bytes wait (an echo, a prompt) their age is looked
// at on every call, once more are collected only on every kAgeCheckCalls-th call.
void FlushIfDue() {
  if (TxPending() == 0) return;
  if (TxPending() >= kAgeCheckCalls && ++driver.callsSinceAgeCheck < kAgeCheckCalls) return;
  driver.callsSinceAgeCheck = 0;
  if (NowNs() >= driver.flushDueNs) FlushOnce();
}

bool EarlyInputWaiting(std::uint16_t port) {
  return IsOpenPort(port) && RxPending() > 0 && driver.taken < driver.receivedWhileSending;
}

void DropEarlyInput(std::uint16_t port) {
  if (!IsOpenPort(port) || driver.receivedWhileSending <= driver.taken) return;
  const std::uint64_t early = driver.receivedWhileSending - driver.taken;
  const std::size_t dropped = static_cast<std::size_t>(std::min<std::uint64_t>(early, RxPending()));
  driver.rxHead += dropped;
  driver.taken += dropped;
}

}  // namespace platform::fossil
