// The decode tests' own operator new and delete: they count the allocations
// made between Start and Stop, and make one of them fail, as when memory runs
// out.
#pragma once

namespace failing_allocations {

// Counts from here; the allocation numbered `failing` (from 0) fails, none
// when it is negative.
void Start(int failing);
void Stop();

// Allocations counted since the last Start.
extern int counted;

}  // namespace failing_allocations
