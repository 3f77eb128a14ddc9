#include "label/print_journal.h"
