/* SPDX-License-Identifier: MIT */
/* What the module's parts share. */
#ifndef YRV_VIPS_H
#define YRV_VIPS_H

/* ".yrv": what libvips chooses the saver by, and the loaders' suffix. */
extern const char *yrv_vips_suffixes[];

void yrv_vips_register_loaders(void);
void yrv_vips_register_savers(void);

#endif
