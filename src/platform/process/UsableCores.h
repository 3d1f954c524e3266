#pragma once

// The number of cores this thread may run on: its CPU affinity, which a container, taskset or cgroup
// may narrow below what the machine has. At least 1.
int UsableCores();
