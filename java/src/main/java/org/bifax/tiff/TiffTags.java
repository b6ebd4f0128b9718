// SPDX-License-Identifier: MIT
package org.bifax.tiff;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;

import javax.imageio.plugins.tiff.BaselineTIFFTagSet;
import javax.imageio.plugins.tiff.FaxTIFFTagSet;
import javax.imageio.plugins.tiff.TIFFDirectory;
import javax.imageio.plugins.tiff.TIFFField;
import javax.imageio.plugins.tiff.TIFFTag;
import javax.imageio.plugins.tiff.TIFFTagSet;

/**
 * The descriptive tags a page keeps from reading to writing, and the tag set
 * of the fax reception tags the JDK does not name.  Fields are the JDK's
 * {@link TIFFField}s, so a page's tags travel in the JDK's TIFF metadata
 * ({@link TIFFDirectory#getAsMetadata()}, {@link TIFFDirectory#createFromMetadata}).
 */
public final class TiffTags {
    private TiffTags() {
    }

    public static final int DOCUMENT_NAME = 269;
    public static final int IMAGE_DESCRIPTION = 270;
    public static final int MAKE = 271;
    public static final int MODEL = 272;
    public static final int X_RESOLUTION = 282;
    public static final int Y_RESOLUTION = 283;
    public static final int PAGE_NAME = 285;
    public static final int RESOLUTION_UNIT = 296;
    public static final int PAGE_NUMBER = 297;
    public static final int SOFTWARE = 305;
    public static final int DATE_TIME = 306;
    public static final int ARTIST = 315;
    public static final int HOST_COMPUTER = 316;
    public static final int BAD_FAX_LINES = 326;
    public static final int CLEAN_FAX_DATA = 327;
    public static final int CONSECUTIVE_BAD_FAX_LINES = 328;
    public static final int COPYRIGHT = 33432;
    public static final int FAX_RECV_PARAMS = 34908;
    public static final int FAX_SUB_ADDRESS = 34909;
    public static final int FAX_RECV_TIME = 34910;
    public static final int FAX_DCS = 34911;

    /** Tags read into a page's metadata and written from it. */
    public static final Set<Integer> DESCRIPTIVE = Set.of(DOCUMENT_NAME, IMAGE_DESCRIPTION, MAKE, MODEL, X_RESOLUTION,
            Y_RESOLUTION, PAGE_NAME, RESOLUTION_UNIT, PAGE_NUMBER, SOFTWARE, DATE_TIME, ARTIST, HOST_COMPUTER,
            BAD_FAX_LINES, CLEAN_FAX_DATA, CONSECUTIVE_BAD_FAX_LINES, COPYRIGHT, FAX_RECV_PARAMS, FAX_SUB_ADDRESS,
            FAX_RECV_TIME, FAX_DCS);

    private static final TIFFTagSet RECEPTION = new TIFFTagSet(List.of(
            new TIFFTag("FaxRecvParams", FAX_RECV_PARAMS, 1 << TIFFTag.TIFF_LONG),
            new TIFFTag("FaxSubAddress", FAX_SUB_ADDRESS, 1 << TIFFTag.TIFF_ASCII),
            new TIFFTag("FaxRecvTime", FAX_RECV_TIME, 1 << TIFFTag.TIFF_LONG),
            new TIFFTag("FaxDcs", FAX_DCS, 1 << TIFFTag.TIFF_ASCII)));

    /** FaxRecvParams 34908, FaxSubAddress 34909, FaxRecvTime 34910 and FaxDcs 34911. */
    public static TIFFTagSet faxReceptionTagSet() {
        return RECEPTION;
    }

    /** The baseline, fax and fax reception tag sets: those of a page's directory. */
    public static TIFFTagSet[] tagSets() {
        return new TIFFTagSet[] {BaselineTIFFTagSet.getInstance(), FaxTIFFTagSet.getInstance(), RECEPTION};
    }

    /** An empty directory with {@link #tagSets()}, for the fields of a page to write. */
    public static TIFFDirectory newDirectory() {
        return new TIFFDirectory(tagSets(), null);
    }

    static final int LAST_JDK_TYPE = TIFFTag.TIFF_DOUBLE;
    private static final int ANY_TYPE = (1 << (LAST_JDK_TYPE + 1)) - 2;

    /** The tag of this number in the tag sets, or a nameless one, taking {@code type} either way. */
    static TIFFTag tag(int number, int type) {
        for (TIFFTagSet set : tagSets()) {
            TIFFTag tag = set.getTag(number);
            if (tag != null) {
                return tag.isDataTypeOK(type) ? tag : new TIFFTag(tag.getName(), number, ANY_TYPE);
            }
        }
        return new TIFFTag("Tag" + number, number, ANY_TYPE);
    }

    /** Bytes of one value of a field type (0: a type outside 1 .. 12). */
    static int typeSize(int type) {
        return type >= 1 && type <= LAST_JDK_TYPE ? TIFFTag.getSizeOfType(type) : 0;
    }

    /** A field of these values (an array of the type's Java kind). */
    static TIFFField field(int number, int type, Object data) {
        return new TIFFField(tag(number, type), type, java.lang.reflect.Array.getLength(data), data);
    }

    /** A field from its raw value bytes as stored in a file of this byte order. */
    static TIFFField field(int number, int type, int count, byte[] raw, ByteOrder order) {
        ByteBuffer in = ByteBuffer.wrap(raw).order(order);
        Object data;
        int values = count;
        switch (type) {
            case TIFFTag.TIFF_ASCII: {
                List<String> strings = new ArrayList<>();
                int start = 0;
                for (int i = 0; i <= raw.length; i++) {
                    if (i == raw.length || raw[i] == 0) {
                        if (i > start || i < raw.length) {
                            strings.add(new String(raw, start, i - start, StandardCharsets.ISO_8859_1));
                        }
                        start = i + 1;
                    }
                }
                data = strings.toArray(new String[0]);
                values = strings.size();
                break;
            }
            case TIFFTag.TIFF_BYTE, TIFFTag.TIFF_SBYTE, TIFFTag.TIFF_UNDEFINED:
                data = raw.clone();
                break;
            case TIFFTag.TIFF_SHORT: {
                char[] v = new char[count];
                for (int i = 0; i < count; i++) {
                    v[i] = in.getChar();
                }
                data = v;
                break;
            }
            case TIFFTag.TIFF_SSHORT: {
                short[] v = new short[count];
                for (int i = 0; i < count; i++) {
                    v[i] = in.getShort();
                }
                data = v;
                break;
            }
            case TIFFTag.TIFF_LONG, TIFFTag.TIFF_IFD_POINTER: {
                long[] v = new long[count];
                for (int i = 0; i < count; i++) {
                    v[i] = in.getInt() & 0xFFFFFFFFL;
                }
                data = v;
                break;
            }
            case TIFFTag.TIFF_SLONG: {
                int[] v = new int[count];
                for (int i = 0; i < count; i++) {
                    v[i] = in.getInt();
                }
                data = v;
                break;
            }
            case TIFFTag.TIFF_RATIONAL: {
                long[][] v = new long[count][2];
                for (int i = 0; i < count; i++) {
                    v[i][0] = in.getInt() & 0xFFFFFFFFL;
                    v[i][1] = in.getInt() & 0xFFFFFFFFL;
                }
                data = v;
                break;
            }
            case TIFFTag.TIFF_SRATIONAL: {
                int[][] v = new int[count][2];
                for (int i = 0; i < count; i++) {
                    v[i][0] = in.getInt();
                    v[i][1] = in.getInt();
                }
                data = v;
                break;
            }
            case TIFFTag.TIFF_FLOAT: {
                float[] v = new float[count];
                for (int i = 0; i < count; i++) {
                    v[i] = in.getFloat();
                }
                data = v;
                break;
            }
            case TIFFTag.TIFF_DOUBLE: {
                double[] v = new double[count];
                for (int i = 0; i < count; i++) {
                    v[i] = in.getDouble();
                }
                data = v;
                break;
            }
            default:
                throw new IllegalArgumentException("field type " + type);
        }
        return new TIFFField(tag(number, type), type, values, data);
    }

    /**
     * A field's values as stored in a file of this byte order, and the count
     * its entry gives.  ASCII strings each end in a NUL; they must be
     * ISO-8859-1 (the only text TIFF stores byte for byte here).
     */
    static byte[] raw(TIFFField field, ByteOrder order) throws TiffException {
        int type = field.getType();
        int count = field.getCount();
        if (type == TIFFTag.TIFF_ASCII) {
            StringBuilder text = new StringBuilder();
            for (int i = 0; i < count; i++) {
                text.append(field.getAsString(i)).append('\0');
            }
            String all = text.toString();
            if (!StandardCharsets.ISO_8859_1.newEncoder().canEncode(all)) {
                throw TiffException.damaged(field.getTag().getName() + ": text outside ISO-8859-1 cannot be stored");
            }
            return all.getBytes(StandardCharsets.ISO_8859_1);
        }
        int size = typeSize(type);
        if (size == 0) {
            throw TiffException.damaged(field.getTag().getName() + ": field type " + type + " cannot be written");
        }
        ByteBuffer out = ByteBuffer.allocate(size * count).order(order);
        for (int i = 0; i < count; i++) {
            switch (type) {
                case TIFFTag.TIFF_BYTE, TIFFTag.TIFF_SBYTE, TIFFTag.TIFF_UNDEFINED -> out.put(field.getAsBytes()[i]);
                case TIFFTag.TIFF_SHORT, TIFFTag.TIFF_SSHORT -> out.putShort((short) field.getAsInt(i));
                case TIFFTag.TIFF_LONG, TIFFTag.TIFF_SLONG, TIFFTag.TIFF_IFD_POINTER -> out.putInt((int) field.getAsLong(i));
                case TIFFTag.TIFF_RATIONAL -> {
                    long[] r = field.getAsRational(i);
                    out.putInt((int) r[0]).putInt((int) r[1]);
                }
                case TIFFTag.TIFF_SRATIONAL -> {
                    int[] r = field.getAsSRational(i);
                    out.putInt(r[0]).putInt(r[1]);
                }
                case TIFFTag.TIFF_FLOAT -> out.putFloat(field.getAsFloat(i));
                default -> out.putDouble(field.getAsDouble(i));
            }
        }
        return out.array();
    }
}
