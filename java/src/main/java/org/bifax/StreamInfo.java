// SPDX-License-Identifier: MIT
package org.bifax;

import java.util.List;

/** Header and markers of a stream, as bifaxinfo reports them (stub). */
public final class StreamInfo {
    public long width() {
        return 0;
    }

    public long height() {
        return 0;
    }

    public List<String> markers() {
        return List.of();
    }

    public int result() {
        return ResultCodes.MORE_INPUT;
    }

    public boolean complete() {
        return false;
    }
}
