// Request sequences on the emulated camera that the probe runs by name.
#ifndef TESTS_BOARDSIM_CAMERA_SCENARIOS_H
#define TESTS_BOARDSIM_CAMERA_SCENARIOS_H

// refusals | set_reg | nonblocking, or one of RunCameraClientScenario's:
// 0 when every step ran, 1 or 2 otherwise.
int RunCameraScenario(const char *name);

// adjust | mappings | close_wakes | bad_pointers | exhausted | two_files |
// readiness | set_qvga | get_qvga, with <linux/videodev2.h> records.
int RunCameraClientScenario(const char *name);

#endif  // TESTS_BOARDSIM_CAMERA_SCENARIOS_H
