// The operator's break: the interrupt signal only sets a flag; the run polls it between statements.
#pragma once

namespace bultex {

// Installs the interrupt handler.
void install_break_handler();
// True once the operator has asked for a break.
bool break_requested();
// For tests: raise or clear the flag.
void set_break_requested(bool requested);

}  // namespace bultex
