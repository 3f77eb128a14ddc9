#pragma once

// Windows virtual-key codes that the card logic works with; the same numbers on every platform.
namespace VirtualKey {
constexpr int Back = 8;
constexpr int Tab = 9;
constexpr int Return = 13;
constexpr int Shift = 16;
constexpr int Control = 17;
constexpr int Menu = 18; // Alt
constexpr int Capital = 20;
constexpr int Escape = 27;
constexpr int Space = 32;
constexpr int Prior = 33;
constexpr int Next = 34;
constexpr int End = 35;
constexpr int Home = 36;
constexpr int Left = 37;
constexpr int Up = 38;
constexpr int Right = 39;
constexpr int Down = 40;
constexpr int Insert = 45;
constexpr int Delete = 46;
constexpr int Digit0 = 48;  // '0'..'9' follow
constexpr int LetterA = 65; // 'A'..'Z' follow
constexpr int Numpad0 = 96; // numeric pad 0..9 follow
constexpr int Multiply = 106;
constexpr int Add = 107;
constexpr int Separator = 108;
constexpr int Subtract = 109;
constexpr int Decimal = 110;
constexpr int Divide = 111;
constexpr int F1 = 112; // F1..F12 follow
constexpr int NumLock = 144;
constexpr int Scroll = 145;
constexpr int LShift = 160;
constexpr int RShift = 161;
constexpr int LControl = 162;
constexpr int RControl = 163;
constexpr int LMenu = 164;
constexpr int RMenu = 165;
constexpr int Oem1 = 186;      // ; :
constexpr int OemPlus = 187;   // = +
constexpr int OemComma = 188;  // , <
constexpr int OemMinus = 189;  // - _
constexpr int OemPeriod = 190; // . >
constexpr int Oem2 = 191;      // / ?
constexpr int Oem3 = 192;      // ` ~
constexpr int Oem4 = 219;      // [ {
constexpr int Oem5 = 220;      // \ |
constexpr int Oem6 = 221;      // ] }
constexpr int Oem7 = 222;      // ' "
} // namespace VirtualKey

// The unshifted character of a key on the workstation's keyboard layout, or 0 when the key types
// none (the platform's MapVirtualKeyA with MAPVK_VK_TO_CHAR; a US layout elsewhere).
int virtualKeyToChar(int vkey);
