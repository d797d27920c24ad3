/* SPDX-License-Identifier: MIT */
/* vips-yrv.so: libvips loads every module in its vips-modules-MAJOR.MINOR
 * folder at vips_init, through GModule, and calls this, which registers
 * the loaders and savers; from then on libvips finds them like its own. */
#include <gmodule.h>

#include "yrv_vips.h"

const char *yrv_vips_suffixes[] = {".yrv", NULL};

G_MODULE_EXPORT const gchar *
g_module_check_init(GModule *module)
{
    yrv_vips_register_loaders();
    yrv_vips_register_savers();
    /* The types registered stay in libvips' type system for good, so the
     * code behind them must stay too. */
    g_module_make_resident(module);
    return NULL;
}
