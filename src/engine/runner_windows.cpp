// The Windows ExecRunner belongs here, compiled only on Windows in place of
// exec_runner_posix.cpp and look_path_posix.cpp. The plan: LookPath tries
// each PATHEXT extension in each PATH folder; processes start with
// CreateProcessW from a command line quoted by the MSVC argv rules (no shell),
// STARTF_USESTDHANDLES with inheritable pipe ends or NUL, the environment block
// rebuilt with names compared without regard to case; one thread copies both
// pipes (overlapped reads and WaitForMultipleObjects), a job object lets the
// context's end kill the whole tree, and GetExitCodeProcess gives the status.
#if defined(_WIN32)
#error "ExecRunner has no Windows implementation yet"
#endif
