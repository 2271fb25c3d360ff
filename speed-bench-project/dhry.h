// Dhrystone benchmark, version 2.1: the published types and procedures,
// adapted as a callable loop (testloop) that runs the benchmark's
// initialisation and a given number of passes, with its two records on the
// caller's stack instead of the heap. Timing and reporting are the
// caller's.
//
// Modules as published: dhry_1 (the loop, Proc_1 to Proc_5 and the global
// data) and dhry_2 (Proc_6 to Proc_8, Func_1 to Func_3).

#ifndef DHRY_H
#define DHRY_H

#include <stddef.h>
#include <utility/string.h>

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

typedef enum {Ident_1, Ident_2, Ident_3, Ident_4, Ident_5} Enumeration;

typedef int     One_Thirty;
typedef int     One_Fifty;
typedef char    Capital_Letter;
typedef int     Boolean;
typedef char    Str_30 [31];
typedef int     Arr_1_Dim [50];
typedef int     Arr_2_Dim [50] [50];

typedef struct record {
    struct record *Ptr_Comp;
    Enumeration    Discr;
    union {
        struct {
            Enumeration Enum_Comp;
            int         Int_Comp;
            char        Str_Comp [31];
        } var_1;
        struct {
            Enumeration E_Comp_2;
            char        Str_2_Comp [31];
        } var_2;
        struct {
            char        Ch_1_Comp;
            char        Ch_2_Comp;
        } var_3;
    } variant;
} Rec_Type, *Rec_Pointer;

#define true            1
#define false           0
#define Null            0

#define structassign(d, s)      d = s

//------------------------------------------------------------------------------
// Strings
//------------------------------------------------------------------------------

// The benchmark copies only string constants: each copy is a copy of known
// length, so no string copy routine is needed (a copy from anything but an
// array does not compile).
template <size_t N>
inline void CopyConstantString(char *pDestination, const char (&source)[N])
{
    memcpy(pDestination, source, N);
}
#define strcpy(pDestination, source)    CopyConstantString((pDestination), (source))

// The C library's string comparison, used by Func_2.
extern "C" int strcmp(const char *pString1, const char *pString2);

//------------------------------------------------------------------------------
// Global data (dhry_1)
//------------------------------------------------------------------------------

extern Rec_Pointer  Ptr_Glob;
extern Rec_Pointer  Next_Ptr_Glob;
extern int          Int_Glob;
extern Boolean      Bool_Glob;
extern char         Ch_1_Glob;
extern char         Ch_2_Glob;
extern int          Arr_1_Glob [50];
extern int          Arr_2_Glob [50] [50];

//------------------------------------------------------------------------------
// Procedures
//------------------------------------------------------------------------------

// Called by the speed-bench program: the benchmark's initialisation, then
// Number_Of_Runs passes of its loop (none when 0 or negative). Points
// Ptr_Glob and Next_Ptr_Glob at its two stack records; they still hold
// those addresses after it returns.
void testloop(int Number_Of_Runs);

// dhry_2
void        Proc_6 (Enumeration Enum_Val_Par, Enumeration *Enum_Ref_Par);
void        Proc_7 (One_Fifty Int_1_Par_Val, One_Fifty Int_2_Par_Val, One_Fifty *Int_Par_Ref);
void        Proc_8 (Arr_1_Dim Arr_1_Par_Ref, Arr_2_Dim Arr_2_Par_Ref, int Int_1_Par_Val, int Int_2_Par_Val);
Enumeration Func_1 (Capital_Letter Ch_1_Par_Val, Capital_Letter Ch_2_Par_Val);
Boolean     Func_2 (Str_30 Str_1_Par_Ref, Str_30 Str_2_Par_Ref);
Boolean     Func_3 (Enumeration Enum_Par_Val);

#endif // DHRY_H
