/*
 * Memory layout: starting from external NOR flash.
 *
 * The image is written to flash at 0x10000000 and started by a reset
 * (through the boot alias at address 0) or by a jump to its entry.
 *
 *   flash  0x10000000  .fixed: start-up code, code and read-only data
 *          _efixed     stored image of .prerelocate, then of .postrelocate
 *   SRAM   0x00300000  .postrelocate: vector block, then initialised data
 *                      .prerelocate: the low-level module (clock set-up,
 *                      remap, default handlers), copied before
 *                      LowLevelInit runs
 *                      zero-initialised data
 *          0x00301000  stack top (IRQ stack 0x60 bytes, supervisor below)
 *
 * Everything placed in SRAM and both stacks share these 4 KiB.
 */

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(entry)

MEMORY
{
    sram  (W!RX) : ORIGIN = 0x00300000, LENGTH = 0x00001000
    flash (RX)   : ORIGIN = 0x10000000, LENGTH = 0x00800000
}

/* Minimum room for both stacks; the build passes each image's figure. */
PROVIDE(_stack_room_min = 640);

SECTIONS
{
    .fixed :
    {
        _sfixed = .;
        KEEP(*(.cstartup))
        EXCLUDE_FILE(*board_lowlevel.cpp.o* *:board_lowlevel.cpp.o*)
            *(.text .text.* .glue_7 .glue_7t .vfp11_veneer .v4_bx)
        EXCLUDE_FILE(*board_lowlevel.cpp.o* *:board_lowlevel.cpp.o*)
            *(.rodata .rodata.*)
        . = ALIGN(4);
        _efixed = .;
    } > flash

    /* Linked at the start of SRAM, stored behind the pre-relocation part. */
    .postrelocate : AT (_efixed + SIZEOF(.prerelocate))
    {
        _spostrelocate = .;
        KEEP(*(.vectors))
        . = ALIGN(4);
        _sdata = .;
        *(.data .data.*)
        . = ALIGN(4);
        _edata = .;
        _epostrelocate = .;
    } > sram

    /* Linked behind .postrelocate, stored first at _efixed. */
    .prerelocate : AT (_efixed)
    {
        _sprerelocate = .;
        *board_lowlevel.cpp.o*(.text .text.* .rodata .rodata.* .data .data.*)
        *:board_lowlevel.cpp.o*(.text .text.* .rodata .rodata.* .data .data.*)
        . = ALIGN(4);
        _eprerelocate = .;
    } > sram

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
    .init_array (NOLOAD) : { _sinit_array = .; *(.preinit_array*) *(.init_array*) *(.ctors*) _einit_array = .; } > flash
    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.fini_array*) *(.dtors*) }
}

ASSERT(entry == 0x10000000, "entry must be at the start of the flash")
ASSERT(_epostrelocate - _spostrelocate >= 0x70, "the vector block must open .postrelocate")
ASSERT(LowLevelInit >= _sprerelocate && LowLevelInit < _eprerelocate, "LowLevelInit must be in the pre-relocation part")
ASSERT(_einit_array == _sinit_array, "dynamic initialisation is not supported: use constant initialisers")
ASSERT(_sstack - _ezero >= _stack_room_min, "too little stack room: _sstack - _ezero is below _stack_room_min (kv32_image STACK); see the image map")
