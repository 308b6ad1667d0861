// A pause at the start of every request's turn, after its handle was looked
// up and before its request lock: the one place where a close can claim a
// handle that the request has already found. Null but in the tests that hold
// requests there to prove that the look at the claim is the one under the
// lock.
#pragma once

using RequestPause = void (*)();

void setRequestPause(RequestPause pause);
