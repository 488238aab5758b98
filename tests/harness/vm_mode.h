// The case table against a real kernel: the rows are exported for a VM that
// runs them (tests/vm), its outcomes are compared with the rows, and with
// what the emulated stack answers to the same rows (the fidelity report).
#pragma once

#include <string>

#include "run_tool.h"

// Takes --vm-export=DIR (write each row that a real kernel can answer into
// DIR), --vm-results=DIR (compare each row with the VM's outcome in DIR), or
// --vm-fidelity=DIR and --vm-report=FILE (run each row with the emulated
// stack as well, set its outcome beside the VM's for every tool in DIR/*/,
// and write the report to FILE); false for any other option.
bool vm_option(const std::string &arg);

// One of them was given: rows are not checked against the emulated stack.
bool vm_mode();

// Exports the row, checks what the VM made of it (exit status, standard
// output and error exactly, the tool's whole environment, and in place of
// the emulated stack's call log what the kernel did: the interfaces there
// were, the modules the kernel asked for, the dongle driver the SIR worker
// took and what it logged), or compares the VM's outcome with the emulated
// stack's.
void expect_vm_outcome(const tool_case &row);
