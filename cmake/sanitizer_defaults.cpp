// Linked into every target of the sanitizer build: the runtimes' defaults,
// which UBSAN_OPTIONS and ASAN_OPTIONS may still override flag by flag.
//
// Every report ends the process with exit code 86. The runtimes' own default
// is 1, the program's code for a failed start-up: a harness that expects a
// refused picture to end with 1 would take an undefined-behaviour report in
// the decoder for the refusal and pass.

extern "C" {

const char* __ubsan_default_options() { return "halt_on_error=1:exitcode=86:print_stacktrace=1"; }

const char* __asan_default_options() { return "exitcode=86"; }

}  // extern "C"
