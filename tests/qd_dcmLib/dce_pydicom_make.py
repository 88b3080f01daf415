#!/usr/bin/env python3
"""Writes a waveform object the way another maker's system would, with pydicom.

Usage: dce_pydicom_make.py OUTFILE CASE
       dce_pydicom_make.py --serve
With --serve it reads "OUTFILE<tab>CASE" lines and answers each with a line
"ok" or "failed" (the reason on the error output), so that a test starts
Python and pydicom once for all its objects.
The samples of channel c (from 0) at time t are
((t * 37 + c * 1000 + (t * t) % 101) % 2001) - 1000, 600 per channel.
"""
import sys
import traceback

import numpy as np
import pydicom
from pydicom.datadict import dictionary_VR
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

SAMPLES = 600
GENERAL_ECG = "1.2.840.10008.5.1.4.1.1.9.1.2"
TWELVE_LEAD_ECG = "1.2.840.10008.5.1.4.1.1.9.1.1"
HEMODYNAMIC = "1.2.840.10008.5.1.4.1.1.9.2.1"
CT_IMAGE = "1.2.840.10008.5.1.4.1.1.2"

MDC = {"I": "2:1", "II": "2:2", "III": "2:61", "aVR": "2:62", "aVL": "2:63", "aVF": "2:64",
       "V1": "2:3", "V2": "2:4", "V3": "2:5", "V4": "2:6", "V5": "2:7", "V6": "2:8",
       "ART": "2:18944"}  # arterial blood pressure, no lead
TWELVE = ["I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6"]



def JIS(text):
    """Text in JIS X 0208 (ISO 2022 IR 87), with its escape sequences."""
    return text.encode("iso2022_jp")


# The patient cases: three plain leads, the patient written as other makers
# do; a value of None leaves the attribute out, bytes are written as they are.
PATIENTS = {
    "patient_caret_in_name": {"PatientName": "Keller^Minka^Anna"},
    "patient_no_owner": {"PatientName": "Minka"},
    "patient_m_no_neutered": {"PatientSex": "M", "PatientSexNeutered": None},
    "patient_f_no_neutered": {"PatientSex": "F", "PatientSexNeutered": None},
    "patient_f_empty_neutered": {"PatientSex": "F", "PatientSexNeutered": ""},
    "patient_m_unaltered": {"PatientSex": "M", "PatientSexNeutered": "UNALTERED"},
    "patient_m_altered": {"PatientSex": "M", "PatientSexNeutered": "ALTERED"},
    "patient_o_altered": {"PatientSex": "O"},
    "patient_no_sex": {"PatientSex": None, "PatientSexNeutered": None},
    # names in other scripts: alphabetic, ideographic and phonetic groups
    "patient_name_groups": {"SpecificCharacterSet": "ISO_IR 192",
                            "PatientName": "Rossi^Fido=ロッシ^フィド=ろっし^ふぃど",
                            "ResponsiblePerson": "Rossi^Anna=ロッシ^アンナ"},
    "patient_ideographic_ir87": {"SpecificCharacterSet": ["", "ISO 2022 IR 87"],
                                 "PatientName": b"Rossi^Fido=" + JIS("ロッシ") + b"^" + JIS("フィド"),
                                 "ResponsiblePerson": b"Rossi^Anna=" + JIS("ロッシ") + b"^" + JIS("アンナ")},
    # a set DCMTK does not convert, the name in it alone (as its escape sequences)
    "patient_only_ir87": {"SpecificCharacterSet": ["", "ISO 2022 IR 87"],
                          "PatientName": JIS("ロッシ") + b"^" + JIS("フィド"),
                          "ResponsiblePerson": JIS("ロッシ") + b"^" + JIS("アンナ")},
    "patient_breed_ir87": {"SpecificCharacterSet": ["", "ISO 2022 IR 87"], "PatientBreedDescription": JIS("柴犬")},
    "patient_gb18030": {"SpecificCharacterSet": "GB18030", "PatientName": "王^旺财",
                        "ResponsiblePerson": "王^秀英"},
    # a name only in its ideographic group, in a set DCMTK does not convert here
    "patient_ideographic_only_ir87": {"SpecificCharacterSet": ["", "ISO 2022 IR 87"],
                                      "PatientName": b"=" + JIS("山田") + b"^" + JIS("太郎"),
                                      "ResponsiblePerson": b"=" + JIS("山田") + b"^" + JIS("花子")},
    # the same bytes under a set that is no defined term: nothing reads them
    "patient_unknown_set": {"SpecificCharacterSet": ["", "ISO_IR 87"],
                            "PatientName": b"=" + JIS("山田") + b"^" + JIS("太郎"),
                            "ResponsiblePerson": b"=" + JIS("山田") + b"^" + JIS("花子")},
    # an escape sequence to a set nothing reads (ESC $ Z) amid letters that are read
    "patient_unknown_designation_ir87": {"SpecificCharacterSet": ["", "ISO 2022 IR 87"],
                                         "PatientName": b"Ros\x1b$Z!#\x1b(Bsi^Fido",
                                         "ResponsiblePerson": b"Rossi^Anna"},
    "patient_only_unknown_designation_ir87": {"SpecificCharacterSet": ["", "ISO 2022 IR 87"],
                                              "PatientName": b"\x1b$Z!!\x1b(B^\x1b$Z##\x1b(B",
                                              "ResponsiblePerson": b"Rossi^Anna"},
    "patient_mixed_designations_ir87": {"SpecificCharacterSet": ["", "ISO 2022 IR 87"],
                                        "PatientName": b"Rossi^" + JIS("フィ") + b"\x1b$Z!!\x1b(B",
                                        "ResponsiblePerson": b"\x1b$Z!!\x1b(B^Anna"},
    # ASCII designated where no code extensions are: what the set holds anyway
    "patient_ascii_designation_latin1": {"SpecificCharacterSet": "ISO_IR 100",
                                         "PatientName": b"M\xfcller^\x1b(BBello",
                                         "ResponsiblePerson": b"M\xfcller^\x1b(BAnna"},
    # accents written as letters of their own (decomposed), as some systems do
    "patient_decomposed_utf8": {"SpecificCharacterSet": "ISO_IR 192",
                                "PatientName": "Nguye\u0302\u0303n^Zoe\u0301",
                                "ResponsiblePerson": "Nguye\u0302\u0303n^Chloe\u0308"},
}


def texts(charset, drop, separate):
    """Every text the import reads holding a byte that is to be left out
    (drop) and one that separates words; the bytes as they are written."""
    d = {"PatientName": b"Ros" + drop + b"si^Fi" + drop + b"do",
         "ResponsiblePerson": b"Ros" + drop + b"si^An" + drop + b"na",
         "PatientID": b"TP" + drop + b"-1",
         "AccessionNumber": b"A" + drop + b"7",
         "PatientSpeciesDescription": b"Can" + drop + b"ine",
         "PatientBreedDescription": b"Beagle" + separate + b'"mix',
         "InstitutionName": b"Tier" + drop + b"klinik"}
    if charset is not None:
        d["SpecificCharacterSet"] = charset
    return d


def esc_texts(charset):
    """texts() with ESC left in, never before "-" (ESC "-1" would designate a set)."""
    d = texts(charset, b"\x1b", b"\t")
    d["PatientID"] = b"T\x1bP-1"
    return d


# Control characters and bytes invalid in the declared set, in every text.
PATIENTS.update({
    "texts_c0": texts(None, b"\x07", b"\x0b"),
    "texts_c0_utf8": texts("ISO_IR 192", b"\x08", b"\t"),
    "texts_c1_utf8": texts("ISO_IR 192", "\u0080".encode(), "\u0085".encode()),
    "texts_c1_latin1": texts("ISO_IR 100", b"\x9b", b"\x85"),
    "texts_c1_unnamed": texts(None, b"\x80", b"\x85"),
    "texts_bad_utf8": texts("ISO_IR 192", b"\xff", b"\xc3"),
    # ESC that designates no set (no intermediate byte follows it): a
    # control character like the others
    "texts_esc_utf8": esc_texts("ISO_IR 192"),
    "texts_esc_latin1": esc_texts("ISO_IR 100"),
    "texts_esc_unnamed": esc_texts(None),
    "texts_esc_ir87": esc_texts(["", "ISO 2022 IR 87"]),
    # NEL (a line break) at a name component's end or start
    "patient_nel_in_name": {"SpecificCharacterSet": "ISO_IR 192",
                            "PatientName": "Rossi\u0085^Fido\u0085".encode(),
                            "ResponsiblePerson": "Rossi^\u0085Anna".encode()},
})


# Sampling Frequency as other makers' files (and damaged ones) hold it
FREQUENCIES = {
    "frequency_500_00001": "500.00001",
    "frequency_500_0": "500.0",
    "frequency_inf": "inf",
    "frequency_nan": "nan",
    "frequency_negative": "-500",
}


def code(value, scheme, meaning, version=None):
    c = Dataset()
    c.CodeValue = value
    c.CodingSchemeDesignator = scheme
    if version is not None:
        c.CodingSchemeVersion = version
    c.CodeMeaning = meaning
    return c


def meaning_only(meaning):
    """A code item with its meaning and scheme but no code value."""
    c = Dataset()
    c.CodingSchemeDesignator = "MDC"
    c.CodeMeaning = meaning
    return c


def values(channels):
    t = np.arange(SAMPLES, dtype=np.int64)
    return np.stack([((t * 37 + c * 1000 + (t * t) % 101) % 2001) - 1000 for c in range(channels)], axis=1)


def group(leads, scheme="MDC", sensitivity="1", units=("uV", "microvolt"), correction="1", baseline="0",
          interp="SS", bits=16, frequency="500", originality="ORIGINAL", arr=None, units_of=None, padding=None):
    """units: (code, meaning[, scheme[, version]]), UCUM 1.4 unless given; units_of
    overrides them for single channels by index; padding: Waveform Padding Value."""
    g = Dataset()
    if originality is not None:
        g.WaveformOriginality = originality
    g.NumberOfWaveformChannels = len(leads)
    g.NumberOfWaveformSamples = SAMPLES
    if frequency is not None:
        g.SamplingFrequency = frequency
    defs = []
    for lead in leads:
        d = Dataset()
        if scheme == "MDC":
            d.ChannelSourceSequence = Sequence([code(MDC[lead], "MDC", "Lead " + lead)])
        elif scheme == "MDC numeric":
            # the context-free number of ISO/IEEE 11073 instead of "2:n"
            d.ChannelSourceSequence = Sequence([code(str(131072 + 256 + int(MDC[lead][2:])), "MDC", "Lead " + lead)])
        elif scheme == "meaning only":
            d.ChannelSourceSequence = Sequence([meaning_only("Lead " + lead)])
        elif scheme == "mixed":
            # a chest lead by its code, a lead by its meaning only, a code unknown here
            mixed = {"V1": code(MDC["V1"], "MDC", "Lead V1"), "III": code("131389", "MDC", "Lead III")}
            d.ChannelSourceSequence = Sequence([mixed.get(lead) or meaning_only("Lead " + lead)])
        elif scheme == "OFFIS_DCMTK_354":
            d.ChannelSourceSequence = Sequence([code("Malvorant", "OFFIS_DCMTK_354", lead, "1.3")])
        else:
            d.ChannelSourceSequence = Sequence([code("5.6.3-9-%d" % (100 + len(defs)), "SCPECG", "Lead " + lead)])
        d.ChannelSensitivity = sensitivity
        u = (units_of or {}).get(len(defs), units)
        u = tuple(u) + ("UCUM", "1.4")[len(u) - 2:]
        d.ChannelSensitivityUnitsSequence = Sequence([code(u[0], u[2], u[1], u[3])])
        d.ChannelSensitivityCorrectionFactor = correction
        d.ChannelBaseline = baseline
        d.WaveformBitsStored = bits
        defs.append(d)
    g.ChannelDefinitionSequence = Sequence(defs)
    g.WaveformBitsAllocated = bits
    g.WaveformSampleInterpretation = interp
    if padding is not None:
        g["WaveformPaddingValue"] = pydicom.DataElement(0x5400100A, "OW", np.array([padding]).astype("<i2").tobytes())
    if arr is None:
        arr = values(len(leads))
    if bits == 8:
        g["WaveformData"] = pydicom.DataElement(0x54001010, "OB", (arr % 100).astype("i1").tobytes())
    elif interp == "US":
        g["WaveformData"] = pydicom.DataElement(0x54001010, "OW", (arr + 1000).astype("<u2").tobytes())
    else:
        g["WaveformData"] = pydicom.DataElement(0x54001010, "OW", arr.astype("<i2").tobytes())
    g.NumberOfWaveformSamples = len(arr)
    return g


def annotation(text, position, numeric=None, concept=None, group_number=1, range_type="POINT", offsets=None,
               date_time=None):
    """position: one sample position or a list of them (from 1); offsets: time
    offsets in seconds, or date_time, in their place."""
    a = Dataset()
    if text is not None:
        a.UnformattedTextValue = text
    if concept is not None:
        a.ConceptNameCodeSequence = Sequence([code(concept, "99TEST", concept)])
    if numeric is not None:
        a.NumericValue = numeric
        a.MeasurementUnitsCodeSequence = Sequence([code("1", "UCUM", "no units")])
    a.ReferencedWaveformChannels = [group_number, 1]
    a.TemporalRangeType = range_type
    if offsets is not None:
        a.add_new(0x0040A138, "DS", "\\".join(offsets))
    elif date_time is not None:
        a.ReferencedDateTime = date_time
    else:
        a.ReferencedSamplePositions = position
    return a


def make(out, case):
    ds = Dataset()
    sop_class = GENERAL_ECG
    groups = None
    leads3 = ["I", "II", "III"]
    if case == "legacy_own":
        groups = [group(leads3 + ["aVR", "aVL", "aVF"], scheme="OFFIS_DCMTK_354")]
    elif case == "sensitivity_mv":
        groups = [group(leads3, sensitivity="0.005", units=("mV", "millivolt"))]
    elif case == "correction_baseline":
        groups = [group(leads3, sensitivity="2.5", correction="1.04", baseline="10")]
    elif case == "one_channel":
        groups = [group(["I"])]
    elif case == "two_channels":
        groups = [group(["I", "II"])]
    elif case == "one_channel_ii":
        groups = [group(["II"])]
    elif case == "two_channels_ii_iii":
        groups = [group(["II", "III"])]
    elif case == "two_channels_i_avf":
        groups = [group(["I", "aVF"])]
    elif case == "sensitivity_inf":
        # a decimal string beyond any double
        groups = [group(leads3, sensitivity="1E+999")]
    elif case == "sensitivity_huge":
        # a finite scale whose values pass what a recording's numbers hold
        groups = [group(leads3, sensitivity="1E+300")]
    elif case == "three_unknown_leads":
        groups = [group(["V1", "V2", "V3"], scheme="SCPECG")]
    elif case == "leads_by_code":
        groups = [group(["aVR", "III", "II", "I", "aVL", "aVF"])]
    elif case == "twelve_channels":
        groups = [group(TWELVE)]
    elif case == "thirteen_channels":
        groups = [group(TWELVE + ["V6"])]
    elif case == "frequency_250":
        groups = [group(leads3, frequency="250")]
    elif case in FREQUENCIES:
        groups = [group(leads3, frequency=FREQUENCIES[case])]
    elif case == "numeric_codes":
        groups = [group(leads3, scheme="MDC numeric")]
    elif case == "meaning_only":
        groups = [group(leads3, scheme="meaning only")]
    elif case == "mixed_codes":
        groups = [group(["V1", "II", "III"], scheme="mixed")]
    elif case in ("v_group_first", "limb_group_first", "v_group_first_250"):
        # the rhythm as two groups: chest leads and limb leads; the limb
        # leads hold the samples of channels 3-5; marks name their group
        v = group(["V1", "V2", "V3"])
        limb = group(leads3, arr=values(6)[:, 3:],
                     frequency="250" if case == "v_group_first_250" else "500")
        groups = [limb, v] if case == "limb_group_first" else [v, limb]
        ds.WaveformAnnotationSequence = Sequence([annotation("R", 11, group_number=1),
                                                  annotation("R", 21, group_number=2)])
    elif case == "leads_split_over_groups":
        # two limb leads, each in a group of its own
        groups = [group(["V1", "V2", "aVF"]), group(["V3", "aVL"])]
    elif case == "no_frequency":
        groups = [group(leads3, frequency=None)]
    elif case == "derived":
        groups = [group(leads3, originality="DERIVED")]
    elif case == "no_originality":
        groups = [group(leads3, originality=None)]
    elif case == "eight_bit":
        groups = [group(leads3, interp="SB", bits=8)]
    elif case == "unsigned":
        groups = [group(leads3, interp="US")]
    elif case == "two_groups":
        groups = [group(leads3), group(["I", "II"], interp="SB", bits=8)]
    elif case == "no_sop_class":
        sop_class = None
        groups = [group(leads3)]
    elif case in PATIENTS:
        groups = [group(leads3)]
    elif case == "hemodynamic":
        sop_class = HEMODYNAMIC
        groups = [group(leads3)]
    elif case == "ct_image":
        sop_class = CT_IMAGE
        groups = [group(leads3)]
    elif case in ("annotations", "annotations_own_earlier"):
        # The same marks on the same samples: the standard's positions count
        # from 1, those of the program's earlier versions from 0.
        earlier = case == "annotations_own_earlier"
        first = 0 if earlier else 1
        groups = [group(leads3, scheme="OFFIS_DCMTK_354")]
        marks = [
            ("R", 0, None),
            ("LOWBAT", 2, None),
            ("R", 3, "0"),
            ("R", 5, None),
            ("USER_MARK_1", 5, None),            # same position: the first applies
            ("UNKNOWN", 1, None),                # out of order
            ("USER_MARK_2", 7, "7"),
            ("CHANNEL_ERROR", 8, "-3.9"),
            ("PACKET_ERROR", 9, "12"),
            (None, 10, None),                    # no text: a plain sample
            ("L", 11, None),
            ("USER_MARK_4", 12, None),
            ("SOMETHING_ELSE", 13, None),
            ("USER_MARK_3", SAMPLES + 5, None),  # beyond the samples
        ]
        items = [annotation(t, p + first, n, concept=None if t else "BEAT") for t, p, n in marks]
        if not earlier:
            items.insert(1, annotation("LOWBAT", 0))  # position 0 is none: passed over
        ds.WaveformAnnotationSequence = Sequence(items)
        if earlier:
            ds.Manufacturer = "Malvorant Windows"
            ds.ManufacturerModelName = "Yarlo Malvorant 8.0.2 build: 078"
    elif case == "measurements_first":
        # a cardiograph's measurements (coded, each with its value) before
        # its R marks, which hold none but one
        groups = [group(leads3)]
        items = []
        for name, value in (("RR", "840"), ("PR", "160"), ("QRS", "92"), ("QT", "380"),
                            ("P axis", "45"), ("QRS axis", "60"), ("T axis", "57")):
            m = Dataset()
            m.ConceptNameCodeSequence = Sequence([code(name, "99TEST", name)])
            m.NumericValue = value
            m.MeasurementUnitsCodeSequence = Sequence([code("ms", "UCUM", "millisecond")])
            m.ReferencedWaveformChannels = [1, 0]
            items.append(m)
        items += [annotation("R", p + 1, numeric="3" if p == 250 else None) for p in range(50, SAMPLES, 100)]
        ds.WaveformAnnotationSequence = Sequence(items)
    elif case == "r_peaks":
        # lead II peaks every 100 samples, each R mark at its peak's position (from 1)
        arr = values(3)
        arr[:, 1] = np.clip(arr[:, 1], -1000, 500)
        peaks = list(range(50, SAMPLES, 100))
        arr[peaks, 1] = 900
        groups = [group(leads3, arr=arr)]
        ds.WaveformAnnotationSequence = Sequence([annotation("R", p + 1) for p in peaks])
    elif case == "v_leads_only":
        groups = [group(["V1", "V2", "V3", "V4", "V5", "V6"])]
    elif case == "avf_alone":
        groups = [group(["aVF"])]
    elif case in ("median_first", "median_first_250"):
        # a 12-lead object: the median beat (derived, its leads in another
        # order) before the rhythm; marks name their group
        sop_class = TWELVE_LEAD_ECG
        rhythm = "250" if case == "median_first_250" else "500"
        groups = [group(list(reversed(TWELVE)), originality="DERIVED"), group(TWELVE, frequency=rhythm)]
        ds.WaveformAnnotationSequence = Sequence([annotation("R", 21, group_number=1),
                                                  annotation("R", 11, group_number=2)])
    elif case == "padding":
        # what a sender did not record is padding: a gap where a lead channel
        # holds the padding value (also only one of them), none where only
        # V1 does, which the import does not read
        pad = -32768
        arr = values(4)
        arr[0:10, 1] = pad
        arr[200:300, 0] = pad
        arr[250:350, 1] = pad
        arr[330:360, 2] = pad
        arr[400:450, 3] = pad
        groups = [group(["I", "II", "III", "V1"], arr=arr, padding=pad)]
        ds.WaveformAnnotationSequence = Sequence([annotation("R", p + 1) for p in (5, 50, 150, 250, 350, 450, 550)])
    elif case == "padding_beats":
        # 20 s of regular beats, 120 a minute, lead II 1560 uV high, both
        # leads padded over samples 6000-6249, once the analysis has learnt the beats
        n = 20 * 500
        t = np.arange(n)
        ii = np.zeros(n)
        for at in range(300, n - 300, 250):
            for offset, amp, sigma in ((-12, -0.1, 3), (0, 1.0, 4), (12, -0.2, 4), (110, 0.25, 20)):
                ii += 1560 * amp * np.exp(-0.5 * ((t - at - offset) / sigma) ** 2)
        arr = np.stack([np.round(0.6 * ii), np.round(ii)], axis=1).astype(np.int64)
        arr[6000:6250, :] = -32768
        groups = [group(["I", "II"], arr=arr, padding=-32768)]
    elif case == "units_mmhg":
        groups = [group(leads3, sensitivity="2.5", units=("mm[Hg]", "millimeter of mercury"))]
    elif case == "units_private":
        groups = [group(leads3, sensitivity="2.5", units_of={1: ("MICROVOLT", "microvolt", "99VEND", None)})]
    elif case == "units_volt":
        # UCUM without a scheme version: 379 steps of 2.5 uV are 947.5 uV
        groups = [group(leads3, sensitivity="0.0000025", units=("V", "volt", "UCUM", None))]
    elif case == "pressure_channel":
        # a channel the import does not read may be in any unit
        groups = [group(leads3 + ["ART"], units_of={3: ("mm[Hg]", "millimeter of mercury")})]
    elif case == "multipoint_r":
        groups = [group(leads3)]
        ds.WaveformAnnotationSequence = Sequence(
            [annotation("R", [10 + 29 * k for k in range(20)], range_type="MULTIPOINT")])
    elif case == "time_offsets_r":
        # R marks by time offsets in seconds from the first sample, 2 ms a sample
        groups = [group(leads3)]
        ds.WaveformAnnotationSequence = Sequence([
            annotation("R", None, range_type="MULTIPOINT", offsets=["0", "0.1", "0.3011", "1.0", "1.198"]),
            annotation("R", None, offsets=["-0.004"]),
            annotation("R", None, offsets=["1.2"]),
            annotation("R", None, offsets=["NaN"]),
            annotation("R", None, date_time="20240102101501"),
            annotation("R", None, range_type="SEGMENT", offsets=["0.02", "0.04", "0.06"]),
        ])
    elif case == "latin1":
        ds.SpecificCharacterSet = "ISO_IR 100"
        groups = [group(leads3)]
    else:
        print("unknown case " + case, file=sys.stderr)
        return 2

    if sop_class is not None:
        ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = generate_uid()
    ds.Modality = "ECG"
    ds.PatientName = "Müller^Bello" if case == "latin1" else "Other^Maker"
    ds.PatientID = "TP-1"
    ds.PatientSex = "F"
    ds.PatientSexNeutered = "ALTERED"
    ds.PatientBirthDate = "20180704"
    ds.PatientSpeciesDescription = "feline"
    for keyword, value in PATIENTS.get(case, {}).items():
        if value is None:
            delattr(ds, keyword)
        elif isinstance(value, bytes):
            ds.add_new(keyword, dictionary_VR(keyword), value)
        else:
            setattr(ds, keyword, value)
    ds.StudyDate = "20240102"
    ds.StudyTime = "101500"
    ds.StudyInstanceUID = generate_uid()
    ds.SeriesInstanceUID = generate_uid()  # a PACS such as Orthanc stores nothing without it
    ds.WaveformSequence = Sequence(groups)

    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class or GENERAL_ECG
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta = meta
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(out, write_like_original=False)
    return 0


def serve():
    for line in sys.stdin:
        fields = line.rstrip("\n").split("\t")
        if len(fields) != 2:
            print("a line needs OUTFILE and CASE, got " + repr(line), file=sys.stderr)
            made = 2
        else:
            try:
                made = make(fields[0], fields[1])
            except Exception:  # the reason goes to the test; the next object is still made
                traceback.print_exc()
                made = 1
        sys.stderr.flush()
        print("ok" if made == 0 else "failed", flush=True)
    return 0


def main():
    if sys.argv[1:] == ["--serve"]:
        return serve()
    out, case = sys.argv[1], sys.argv[2]
    made = make(out, case)
    if made == 0:
        print(out)
    return made


if __name__ == "__main__":
    sys.exit(main())
