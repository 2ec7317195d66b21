// Placeholder console until the terminal view arrives: keeps a cursor and echoes to stdout.
#include "platform/screen.h"

#include <cstdio>

namespace platform {
namespace {
ScreenCells cells;
int cursorX = 1, cursorY = 1;
std::uint8_t attribute = 7;
console::Window window{1, 1, 80, 25};
}  // namespace

ScreenCells& ScreenMemory() { return cells; }
void ScreenChanged() {}

namespace console {
void SetWindow(int left, int top, int right, int bottom) { window = {left, top, right, bottom}; }
Window CurrentWindow() { return window; }
void GotoXY(int column, int row) { cursorX = column; cursorY = row; }
int WhereX() { return cursorX; }
int WhereY() { return cursorY; }
void SetAttribute(std::uint8_t a) { attribute = a; }
std::uint8_t Attribute() { return attribute; }
void ClearWindow() {}
void ClearToEndOfLine() {}
void InsertLine() {}
void DeleteLine() {}
void Write(std::string_view cp437) { std::fwrite(cp437.data(), 1, cp437.size(), stdout); std::fflush(stdout); }
void WriteLine(std::string_view cp437) { Write(cp437); Write("\r\n"); }
}  // namespace console

void StartView() {}
void StopView() {}
bool ViewActive() { return false; }
void RefreshView() {}
void RefreshViewNow() {}
int ViewInputDescriptor() { return -1; }
void DumpScreenIfAsked() {}
}  // namespace platform
