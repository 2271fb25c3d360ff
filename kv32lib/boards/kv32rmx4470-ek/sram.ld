/*
 * Memory layout: running from internal SRAM.
 *
 * A loader places the image at 0x300000 and jumps to its entry at 0x300070
 * (resetHandler, right behind the vector block).
 *
 *   SRAM   0x00300000  .fixed0: vector block, start-up code, code
 *                      .fixed1: read-only data and initialised data
 *                      zero-initialised data
 *          0x00328000  stack top (IRQ stack 0x60 bytes, supervisor below)
 */

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(entry)

MEMORY
{
    sram (RWX) : ORIGIN = 0x00300000, LENGTH = 0x00028000
}

/* Minimum room for both stacks; the build passes each image's figure. */
PROVIDE(_stack_room_min = 640);

SECTIONS
{
    .fixed0 :
    {
        _sfixed = .;
        _sfixed0 = .;
        KEEP(*(.vectors))
        KEEP(*(.cstartup))
        *(.text .text.* .glue_7 .glue_7t .vfp11_veneer .v4_bx)
        . = ALIGN(4);
        _efixed0 = .;
        _efixed = .;
    } > sram

    .fixed1 :
    {
        _sfixed1 = .;
        *(.rodata .rodata.*)
        . = ALIGN(4);
        _sdata = .;
        *(.data .data.*)
        . = ALIGN(4);
        _edata = .;
        _efixed1 = .;
    } > sram

    /* Nothing to relocate: the vector block is linked in place. */
    _sprerelocate = 0;
    _eprerelocate = 0;
    _spostrelocate = 0;
    _epostrelocate = 0;

    .bss (NOLOAD) :
    {
        _szero = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        _ezero = .;
    } > sram

    _sstack = ORIGIN(sram) + LENGTH(sram);

    /* Static constructors are not run by the start-up code. */
    .init_array (NOLOAD) : { _sinit_array = .; *(.preinit_array*) *(.init_array*) *(.ctors*) _einit_array = .; } > sram
    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.fini_array*) *(.dtors*) }
}

ASSERT(resetHandler == 0x300070, "resetHandler must follow the 0x70-byte vector block")
ASSERT(entry == 0x300070, "entry must be at 0x300070")
ASSERT(_einit_array == _sinit_array, "dynamic initialisation is not supported: use constant initialisers")
ASSERT(_sstack - _ezero >= _stack_room_min, "too little stack room: _sstack - _ezero is below _stack_room_min (kv32_image STACK); see the image map")
