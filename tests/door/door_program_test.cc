// The door's own start-up steps in-process.
#include "door/door_program.h"

#include <gtest/gtest.h>

#include "kit/console/hot_keys.h"

namespace door {
namespace {

void IncreaseTime() {}
void DecreaseTime() {}
void Other() {}

TEST(DoorStartUp, TheTimeHotKeysLeaveTheArrowKeysToTheEditor) {
  auto& table = kit::HotKeyTable;
  const auto saved = table;
  table.fill(nullptr);
  table[72] = IncreaseTime;  // Up
  table[80] = DecreaseTime;  // Down
  table[35] = Other;         // Alt-H stays where it is
  MoveTimeHotKeys();
  EXPECT_EQ(table[72], nullptr);
  EXPECT_EQ(table[80], nullptr);
  EXPECT_EQ(table[132], IncreaseTime);  // Ctrl-PgUp
  EXPECT_EQ(table[118], DecreaseTime);  // Ctrl-PgDn
  EXPECT_EQ(table[35], Other);
  table = saved;
}

}  // namespace
}  // namespace door
