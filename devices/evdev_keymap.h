#pragma once

// The Windows virtual-key code of a Linux input key code (KEY_* of <linux/input.h>), or 0 for a key
// that has none the card logic knows.
int evdevKeyToVirtualKey(int code);
