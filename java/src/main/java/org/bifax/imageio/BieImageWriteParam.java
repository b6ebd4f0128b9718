// SPDX-License-Identifier: MIT
package org.bifax.imageio;

import java.util.Locale;
import java.util.Objects;

import javax.imageio.ImageWriteParam;

import org.bifax.EncoderOptions;

/**
 * Write parameters carrying the encoder's options ({@link EncoderOptions}:
 * stripe height, typical prediction, template, AT offsets, comment, and the
 * threshold that makes other images bi-level).  The standard source region
 * and subsampling are honoured.
 */
public class BieImageWriteParam extends ImageWriteParam {
    private EncoderOptions options = EncoderOptions.DEFAULTS;

    public BieImageWriteParam() {
        this(Locale.getDefault());
    }

    public BieImageWriteParam(Locale locale) {
        super(locale);
    }

    /** The encoder's options; {@link EncoderOptions#DEFAULTS}, those of bifaxenc, unless set. */
    public EncoderOptions getEncoderOptions() {
        return options;
    }

    public void setEncoderOptions(EncoderOptions options) {
        this.options = Objects.requireNonNull(options, "options");
    }

    /** The options a parameter of any kind gives: its own, or the defaults. */
    static EncoderOptions optionsOf(ImageWriteParam param) {
        return param instanceof BieImageWriteParam ours ? ours.options : EncoderOptions.DEFAULTS;
    }
}
