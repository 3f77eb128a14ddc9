/*
 * Translates a virtual-key code to one character code without keeping any state: Windows asks the
 * active keyboard layout, other platforms use fixed ranges and a table.
 */
#include "devices/card_virtual_keys.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

int virtualKeyToChar(int vkey) {
#ifdef Q_OS_WIN
    // The mask keeps the low byte, dropping the high bit that Windows sets for dead keys.
    return int(MapVirtualKeyA(UINT(vkey), MAPVK_VK_TO_CHAR) & 0xFF);
#else
    using namespace VirtualKey;
    if (vkey >= Digit0 && vkey <= Digit0 + 9)
        return vkey;
    // Letter codes equal uppercase ASCII, so 65 gives 'A', not 'a'.
    if (vkey >= LetterA && vkey <= LetterA + 25)
        return vkey;
    // Numpad codes need shifting: 98 gives '0' + 2, which is '2'.
    if (vkey >= Numpad0 && vkey <= Numpad0 + 9)
        return '0' + (vkey - Numpad0);
    switch (vkey) {
    case Back:
    case Tab:
    case Return:
    case Escape:
    case Space:
        return vkey;
    case Multiply:
        return '*';
    case Add:
        return '+';
    case Subtract:
        return '-';
    case Decimal:
        return '.';
    case Divide:
        return '/';
    case Oem1:
        return ';';
    case OemPlus:
        return '=';
    case OemComma:
        return ',';
    case OemMinus:
        return '-';
    case OemPeriod:
        return '.';
    case Oem2:
        return '/';
    case Oem3:
        return '`';
    case Oem4:
        return '[';
    case Oem5:
        return '\\';
    case Oem6:
        return ']';
    case Oem7:
        return '\'';
    default:
        // Shift, arrow and function keys end here, as does Separator.
        return 0;
    }
#endif
}
