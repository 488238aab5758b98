// The case table against a real kernel: the rows are exported for a VM that
// runs them (tests/vm), and its outcomes are compared with the rows.
#pragma once

#include <string>

#include "run_tool.h"

// Takes --vm-export=DIR (write each row that a real kernel can answer into
// DIR) or --vm-results=DIR (compare each row with the VM's outcome in DIR);
// false for any other option.
bool vm_option(const std::string &arg);

// One of the two was given: rows are not run against the emulated stack.
bool vm_mode();

// Exports the row, or checks what the VM made of it: exit status, standard
// output and error exactly, the tool's whole environment (LC_ALL=C and the
// row's variables that are not the stack's), and in place of the emulated
// stack's call log, each interface's dongle type before and after and the
// kernel's log lines.
void expect_vm_outcome(const tool_case &row);
