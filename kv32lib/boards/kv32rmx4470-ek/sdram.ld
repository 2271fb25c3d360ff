/*
 * Memory layout: running from external SDRAM.
 *
 * A loader that has set up the SDRAM loads the image at 0x20000000 and jumps
 * to its entry (the first instruction of resetHandler).
 *
 *   SDRAM  0x20000000  .fixed: start-up code, code, read-only data and
 *                      initialised data, used where loaded; then the stored
 *                      vector block, overlaid by the zero-initialised data
 *                      once the start-up code has copied it out
 *          0x22000000  stack top (IRQ stack 0x60 bytes, supervisor below)
 *   SRAM   0x00300000  .postrelocate: vector block (copied at start-up)
 */

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(entry)

MEMORY
{
    sram  (W!RX) : ORIGIN = 0x00300000, LENGTH = 0x00028000
    sdram (RWX)  : ORIGIN = 0x20000000, LENGTH = 0x02000000
}

/* Minimum room for both stacks; the build passes each image's figure. */
PROVIDE(_stack_room_min = 640);

SECTIONS
{
    .fixed :
    {
        _sfixed = .;
        KEEP(*(.cstartup))
        *(.text .text.* .glue_7 .glue_7t .vfp11_veneer .v4_bx)
        *(.rodata .rodata.*)
        . = ALIGN(4);
        _sdata = .;
        *(.data .data.*)
        . = ALIGN(4);
        _edata = .;
        _efixed = .;
    } > sdram

    /* No pre-relocation part in this layout. */
    _sprerelocate = 0;
    _eprerelocate = 0;

    .postrelocate : AT (_efixed)
    {
        _spostrelocate = .;
        KEEP(*(.vectors))
        . = ALIGN(4);
        _epostrelocate = .;
    } > sram

    /* Starts where the stored vector block lies: cleared after the copy. */
    .bss _efixed (NOLOAD) :
    {
        _szero = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        _ezero = .;
    } > sdram

    _sstack = ORIGIN(sdram) + LENGTH(sdram);

    /* Static constructors are not run by the start-up code. */
    .init_array (NOLOAD) : { _sinit_array = .; *(.preinit_array*) *(.init_array*) *(.ctors*) _einit_array = .; } > sdram
    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.fini_array*) *(.dtors*) }
}

ASSERT(entry == 0x20000000, "entry must be at the start of the SDRAM")
ASSERT(_epostrelocate - _spostrelocate == 0x70, "the vector block must be 0x70 bytes")
ASSERT(_einit_array == _sinit_array, "dynamic initialisation is not supported: use constant initialisers")
ASSERT(_sstack - _ezero >= _stack_room_min, "too little stack room: _sstack - _ezero is below _stack_room_min (kv32_image STACK); see the image map")
