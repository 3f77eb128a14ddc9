#pragma once

// Production data of the label station: machines with their start plans, technology sheets, and
// the batch lists kept fresh in the background.
#include "erp/background_erp_db.h"
#include "erp/cy_tech_info.h"
#include "erp/erp_bf_machine.h"
