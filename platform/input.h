// Pointer and keyboard input as a host window hands it on: mouse buttons, the shift state of keys and buttons, and
// the numbers of the standard screen cursors.
#pragma once

#include <cstdint>

enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };

// The keys and buttons held during an input event, one bit each.
using TShiftState = uint16_t;
constexpr TShiftState ssShift = 0x0001;
constexpr TShiftState ssAlt = 0x0002;
constexpr TShiftState ssCtrl = 0x0004;
constexpr TShiftState ssLeft = 0x0008;
constexpr TShiftState ssRight = 0x0010;
constexpr TShiftState ssMiddle = 0x0020;
constexpr TShiftState ssDouble = 0x0040;

// A screen cursor by number; the standard shapes have fixed negative numbers.
using TScreenCursor = int16_t;
constexpr TScreenCursor ScreenCursorDefault = 0;
constexpr TScreenCursor ScreenCursorSizeNESW = -6;
constexpr TScreenCursor ScreenCursorSizeNS = -7;
constexpr TScreenCursor ScreenCursorSizeNWSE = -8;
constexpr TScreenCursor ScreenCursorSizeWE = -9;
