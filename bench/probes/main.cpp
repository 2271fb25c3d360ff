// The probe-loop image of the emulator benchmark: it starts as every SRAM
// image does and then waits; the benchmark calls the loops of loops.S from
// the host.

extern "C" unsigned probe_alu(unsigned iterations);
extern "C" unsigned probe_alu64(unsigned iterations);
extern "C" unsigned probe_loads(unsigned iterations, const unsigned* buffer);
extern "C" unsigned probe_stores(unsigned iterations, unsigned* buffer);
extern "C" unsigned probe_buffer[];

// Never set: it only keeps the loops in the link.
volatile bool runHere = false;

int main()
{
    if (runHere) {
        probe_alu(1);
        probe_alu64(1);
        probe_loads(1, probe_buffer);
        probe_stores(1, probe_buffer);
    }
    for (;;) {
    }
}
