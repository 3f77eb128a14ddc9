/*
 * Linux key codes are translated by position on the keyboard into Windows virtual-key codes.
 * Letters go through a table, the runs of digits and function keys through arithmetic, and the
 * remaining keys through a switch. The function keeps no state, so Shift, NumLock and the keyboard
 * layout have no influence on the result.
 */
#include "devices/evdev_keymap.h"

#include "devices/card_virtual_keys.h"

#include <linux/input.h>

int evdevKeyToVirtualKey(int code) {
    using namespace VirtualKey;
    // Letters are laid out by keyboard rows, not alphabetically.
    static constexpr struct {
        int code;
        // The upper-case ASCII letter is itself the Windows virtual-key code of the key.
        char letter;
    } Letters[] = {
        {KEY_A, 'A'}, {KEY_B, 'B'}, {KEY_C, 'C'}, {KEY_D, 'D'}, {KEY_E, 'E'}, {KEY_F, 'F'}, {KEY_G, 'G'},
        {KEY_H, 'H'}, {KEY_I, 'I'}, {KEY_J, 'J'}, {KEY_K, 'K'}, {KEY_L, 'L'}, {KEY_M, 'M'}, {KEY_N, 'N'},
        {KEY_O, 'O'}, {KEY_P, 'P'}, {KEY_Q, 'Q'}, {KEY_R, 'R'}, {KEY_S, 'S'}, {KEY_T, 'T'}, {KEY_U, 'U'},
        {KEY_V, 'V'}, {KEY_W, 'W'}, {KEY_X, 'X'}, {KEY_Y, 'Y'}, {KEY_Z, 'Z'},
    };
    for (const auto& l : Letters) {
        if (l.code == code)
            return l.letter;
    }
    // The codes of 1 to 9 follow each other, so KEY_3 gives Digit0 + 1 + 2. KEY_0 comes after
    // KEY_9 and would break the sum, so the switch handles it.
    if (code >= KEY_1 && code <= KEY_9)
        return Digit0 + 1 + (code - KEY_1);
    // KEY_F5 gives F1 + 4. The run ends at F10: F11 and F12 have codes elsewhere and are handled
    // in the switch.
    if (code >= KEY_F1 && code <= KEY_F10)
        return F1 + (code - KEY_F1);

    switch (code) {
    case KEY_0:
        return Digit0;
    // Keypad codes follow the rows of the pad, 7 8 9 before 4 5 6, so they are listed one by one.
    // They give digits whatever the state of NumLock.
    case KEY_KP0:
        return Numpad0;
    case KEY_KP1:
        return Numpad0 + 1;
    case KEY_KP2:
        return Numpad0 + 2;
    case KEY_KP3:
        return Numpad0 + 3;
    case KEY_KP4:
        return Numpad0 + 4;
    case KEY_KP5:
        return Numpad0 + 5;
    case KEY_KP6:
        return Numpad0 + 6;
    case KEY_KP7:
        return Numpad0 + 7;
    case KEY_KP8:
        return Numpad0 + 8;
    case KEY_KP9:
        return Numpad0 + 9;
    case KEY_KPASTERISK:
        return Multiply;
    case KEY_KPPLUS:
        return Add;
    case KEY_KPMINUS:
        return Subtract;
    case KEY_KPDOT:
        return Decimal;
    case KEY_KPSLASH:
        return Divide;
    // Both Enter keys give the same code, so a caller cannot tell them apart.
    case KEY_ENTER:
    case KEY_KPENTER:
        return Return;
    case KEY_BACKSPACE:
        return Back;
    case KEY_TAB:
        return Tab;
    case KEY_ESC:
        return Escape;
    case KEY_SPACE:
        return Space;
    // Left and right modifiers keep separate codes; code that tests for Shift, Ctrl or Alt has to
    // look for both sides.
    case KEY_LEFTSHIFT:
        return LShift;
    case KEY_RIGHTSHIFT:
        return RShift;
    case KEY_LEFTCTRL:
        return LControl;
    case KEY_RIGHTCTRL:
        return RControl;
    case KEY_LEFTALT:
        return LMenu;
    case KEY_RIGHTALT:
        return RMenu;
    case KEY_CAPSLOCK:
        return Capital;
    case KEY_NUMLOCK:
        return NumLock;
    case KEY_SCROLLLOCK:
        return Scroll;
    case KEY_F11:
        return F1 + 10;
    case KEY_F12:
        return F1 + 11;
    case KEY_PAGEUP:
        return Prior;
    case KEY_PAGEDOWN:
        return Next;
    case KEY_END:
        return End;
    case KEY_HOME:
        return Home;
    case KEY_LEFT:
        return Left;
    case KEY_UP:
        return Up;
    case KEY_RIGHT:
        return Right;
    case KEY_DOWN:
        return Down;
    case KEY_INSERT:
        return Insert;
    case KEY_DELETE:
        return Delete;
    // The punctuation keys are matched by their place on a US keyboard, not by the character
    // another layout prints on them.
    case KEY_SEMICOLON:
        return Oem1;
    case KEY_EQUAL:
        return OemPlus;
    case KEY_COMMA:
        return OemComma;
    case KEY_MINUS:
        return OemMinus;
    case KEY_DOT:
        return OemPeriod;
    case KEY_SLASH:
        return Oem2;
    case KEY_GRAVE:
        return Oem3;
    case KEY_LEFTBRACE:
        return Oem4;
    case KEY_BACKSLASH:
        return Oem5;
    case KEY_RIGHTBRACE:
        return Oem6;
    case KEY_APOSTROPHE:
        return Oem7;
    default:
        // EvdevKeyStream hands this 0 on like any other key, so the receiver has to expect it.
        return 0;
    }
}
