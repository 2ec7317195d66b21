// Fuzzes the console protocol's reader both ways: frames from a console as the door reads
// them, and frames from a door as the console applies them to its screen.
#include <cstddef>
#include <cstdint>

#include "platform/console_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace protocol = platform::console_protocol;
  auto toDoor = protocol::MakeDecoder(protocol::Direction::kToDoor);
  auto toConsole = protocol::MakeDecoder(protocol::Direction::kToConsole);
  platform::ScreenCells cells{};
  protocol::Cursor cursor;
  for (std::size_t i = 0; i < size; ++i) {
    protocol::Message message;
    if (protocol::Feed(toDoor, data[i], message) == protocol::FeedResult::kMessage) {
      protocol::KeyOf(message.payload);
    }
    if (protocol::Feed(toConsole, data[i], message) == protocol::FeedResult::kMessage) {
      if (message.type == protocol::kFullScreen) protocol::ApplyFullScreen(message.payload, cells, cursor);
      if (message.type == protocol::kUpdate) protocol::ApplyUpdate(message.payload, cells, cursor);
    }
  }
  return 0;
}
