// The first steps of every program of the board, before any other call: a copy started with a
// set-user-ID or set-group-ID bit or a file capability (the kernel's AT_SECURE) gives up what it
// was given and goes on as its caller, and descriptors 0 to 2 are open, so that no file the
// program opens later takes the place of its standard input, output or error.
#pragma once

namespace bultex {

// Both steps, the rights first: 0, or the errno by which a privileged start could not give up
// its rights (the program must then end without going on).
int start_process();

// The caller's own rights: the real user and group in all three places each, the supplementary
// groups left as they are, every capability dropped (permitted, effective, inheritable, ambient).
// 0 or the errno of the step that failed.
int take_callers_rights();

// Descriptors 0 to 2 that are closed are opened on /dev/null. false when one could not be.
bool open_standard_descriptors();

// Puts from at to as dup2 does; where from is to already, its close-on-exec flag is cleared
// instead (dup2 of a descriptor onto itself leaves the flag). Async-signal-safe. -1 on failure.
int put_descriptor_at(int from, int to);

}  // namespace bultex
