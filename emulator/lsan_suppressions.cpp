// Built into every program that links the emulator when the host code is
// built with the sanitizers (KV32_SANITIZE): the leak checker overlooks the
// one leak of the CPU library itself, the 128 bytes it allocates and never
// frees when a guest writes over code it has run. Nothing else is overlooked.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:tb_invalidate_phys_page_fast_arm\n";
}

// A run that needed the suppression says nothing of it: the emulator's
// standard error stays as the tests and the user expect it.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
