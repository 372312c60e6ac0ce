/*
 * plugin_exports.h - the functions the kalvor and lorvanto plug-ins export, declared once with
 * their exact C types.
 *
 * The plug-ins' own sources include this header, so a definition that strays from it does not
 * compile; the tests and the fuzzers call the exports through these declarations, so a change
 * of a signature fails to compile wherever an export is called. A host never includes it: it
 * looks the functions up by name and calls them through AimIdentifyFn and AimCommandFn.
 *
 * The names are the exported symbols. Every one of them matches AimIdentifyFn or AimCommandFn
 * exactly, which both plug-ins check at compile time.
 */
#ifndef AIM_PLUGIN_EXPORTS_H
#define AIM_PLUGIN_EXPORTS_H

#include "host_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Both plug-ins: see AimIdentifyFn. */
int32_t AIM_CALL AIM_Identify(AimCommandTable *table, int32_t *version,
                              const char **interface_name, const char **copyright);

/* kalvor: the drawing header of `file_name` into the eight tmpIMPORT_ variables. */
int32_t AIM_CALL read_kalvor_attribs(AimHostContext *context, const char *file_name);
/* kalvor: a drawing number and its index into tmp_ZNUMMER and tmp_ZINDEX. */
int32_t AIM_CALL zezu_get_znr(AimHostContext *context, const char *argument);
/* kalvor: the argument made usable as a file name, into tmp_result. */
int32_t AIM_CALL rev_get_filename(AimHostContext *context, const char *argument);

/* lorvanto: a host record filled from a drawing and the import definition file. */
int32_t AIM_CALL KLV_ReadFileAttributes(AimHostContext *context, const char *argument);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* AIM_PLUGIN_EXPORTS_H */
