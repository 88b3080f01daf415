#include <QtTest>

#include "analysisrun.h"
#include "beatscoring.h"
#include "ecganalysis.h"
#include "mitdb.h"
#include "synthecg.h"

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Detection accuracy of the beat analysis, in the way the program runs it:
// two instances (lead I and lead II) fed every sample with a species preset.
// Sensitivity and positive predictivity are printed for every case.
class TestAnalysisAccuracy : public QObject
{
    Q_OBJECT
private slots:
    void speciesSweep_data();
    void speciesSweep();
    void mitdb100();
    void cleanupTestCase();

private:
    struct Total {
        BeatScore lead[2];
    };
    std::map<std::string, Total> m_totals;
};

namespace {
const char* kPresetNames[] = {"base", "canine", "feline"};

// Amplitudes are in sample units of 5.2 microvolts: 1 mV is 192.3 units.
// Lead II R waves: dog 1.5 mV, cat 0.5 mV (cats rarely exceed 0.9 mV, the
// feline preset's ceiling), other species 1.0 mV.
double rWave(int species)
{
    return species == kSpeciesCanine ? 288.0 : species == kSpeciesFeline ? 96.0 : 192.0;
}

constexpr int kSeconds = 180;
constexpr int kScoreFrom = 12 * 500; // the detector learns for 8 s first
constexpr int kTolerance = 25;       // 50 ms

struct Level {
    const char* name;
    double noise; // RMS, sample units
    double mains; // amplitude, sample units
};
// Typical: 10 uV RMS of noise and 26 uV of mains hum; noisy: 21 uV and 52 uV.
const Level kLevels[] = {{"typical", 2.0, 5.0}, {"noisy", 4.0, 10.0}};
}

void TestAnalysisAccuracy::speciesSweep_data()
{
    QTest::addColumn<int>("species");
    QTest::addColumn<double>("bpm");
    QTest::addColumn<int>("level");
    QTest::addColumn<double>("mainsHz");
    const struct {
        int species;
        double rates[5];
    } sweeps[] = {
        {kSpeciesCanine, {60, 100, 140, 180, 220}},
        {kSpeciesFeline, {140, 170, 200, 230, 260}},
        {kSpeciesOther, {40, 75, 110, 145, 180}},
    };
    for (const auto& s : sweeps) {
        for (int r = 0; r < 5; ++r) {
            for (int l = 0; l < 2; ++l) {
                const double hz = (r + l) % 2 ? 60.0 : 50.0;
                const QString tag = QString("%1 %2/min %3 %4Hz")
                    .arg(kPresetNames[s.species]).arg(s.rates[r]).arg(kLevels[l].name).arg(hz);
                QTest::newRow(qPrintable(tag)) << s.species << s.rates[r] << l << hz;
            }
        }
    }
}

void TestAnalysisAccuracy::speciesSweep()
{
    QFETCH(int, species);
    QFETCH(double, bpm);
    QFETCH(int, level);
    QFETCH(double, mainsHz);
    SynthEcgParams sp;
    sp.heartRate = bpm;
    sp.amplitude = rWave(species);
    sp.noise = kLevels[level].noise;
    sp.mainsAmplitude = kLevels[level].mains;
    sp.mainsFrequency = mainsHz;
    sp.baselineWander = 0.1 * sp.amplitude;
    sp.rrVariation = 0.03;
    sp.seed = unsigned(17 + species * 1000 + int(bpm) * 3 + level);
    CSynthEcg gen(sp);
    std::vector<float> leadI, leadII;
    for (int n = 0; n < kSeconds * 500; ++n) {
        const SynthEcgSample s = gen.next();
        leadI.push_back(float(s.leadI));
        leadII.push_back(float(s.leadII));
    }
    const EcgAnalysisParams p = speciesParams(species);
    const TwoLeadAnalysis run = analyseTwoLeads(p, leadI, leadII);
    std::vector<std::int64_t> known;
    for (const SynthBeat& b : gen.pastBeats())
        known.push_back(b.sample);
    // The newest accepted beat has no record yet: the last 3 s are left out.
    BeatScore score[2];
    for (int c = 0; c < 2; ++c)
        score[c] = scoreBeats(known, run.beats[c], kTolerance, kScoreFrom, (kSeconds - 3) * 500);
    const int rate = run.heartRate;
    qInfo("%-32s lead II: Se %6.2f %% +P %6.2f %% (%d beats, %d missed, %d false) | lead I: Se %6.2f %% +P %6.2f %% | rate %d/min",
          QTest::currentDataTag(), score[1].sensitivity(), score[1].positivePredictivity(),
          score[1].truePositives + score[1].falseNegatives, score[1].falseNegatives,
          score[1].falsePositives, score[0].sensitivity(), score[0].positivePredictivity(), rate);
    Total& t = m_totals[std::string(kPresetNames[species]) + " " + kLevels[level].name];
    t.lead[0] += score[0];
    t.lead[1] += score[1];

    QVERIFY(score[1].truePositives + score[1].falseNegatives > kSeconds * bpm / 60 * 0.8);
    // The goal holds at the typical level; the noisy level is reported only.
    if (level == 0) {
        QVERIFY2(score[1].sensitivity() >= 99.5, "sensitivity below 99.5 %");
        QVERIFY2(score[1].positivePredictivity() >= 99.5, "positive predictivity below 99.5 %");
        QVERIFY(std::abs(rate - bpm) <= 0.1 * bpm);
    }
}

// MIT-BIH record 100 (MLII as lead II, V5 as lead I), resampled to 500/s,
// with the canine preset, scored within 150 ms.
void TestAnalysisAccuracy::mitdb100()
{
    const std::string folder = std::string(MALVORANT_TEST_DATA) + "/mitdb";
    QVERIFY2(QFileInfo::exists(QString::fromStdString(folder + "/100.hea")),
             "MIT-BIH record 100 is missing from tests/data/mitdb");
    const MitRecord rec = mitReadRecord(folder, "100");
    QVERIFY2(rec.error.empty(), rec.error.c_str());
    QCOMPARE(int(rec.beats.size()), 2273);
    QCOMPARE(rec.frequency, 360.0);
    const std::vector<float> mlii = mitResample(rec, 0, 500.0);
    const std::vector<float> v5 = mitResample(rec, 1, 500.0);
    QCOMPARE(mlii.size(), v5.size());
    QVERIFY(mlii.size() > 900000);

    const EcgAnalysisParams p = speciesParams(kSpeciesCanine);
    const TwoLeadAnalysis run = analyseTwoLeads(p, v5, mlii);
    const std::vector<std::int64_t> reference = mitReferenceBeats(rec, 500.0);
    const std::int64_t to = std::int64_t(mlii.size()) - 3 * 500;
    const BeatScore lead2 = scoreBeats(reference, run.beats[1], 75, kScoreFrom, to);
    const BeatScore lead1 = scoreBeats(reference, run.beats[0], 75, kScoreFrom, to);
    qInfo("MIT-BIH 100 MLII: Se %.2f %% +P %.2f %% (%d beats, %d missed, %d false); V5: Se %.2f %% +P %.2f %% (%d missed, %d false)",
          lead2.sensitivity(), lead2.positivePredictivity(), lead2.truePositives + lead2.falseNegatives,
          lead2.falseNegatives, lead2.falsePositives, lead1.sensitivity(), lead1.positivePredictivity(),
          lead1.falseNegatives, lead1.falsePositives);
    QVERIFY(lead2.sensitivity() >= 99.5);
    QVERIFY(lead2.positivePredictivity() >= 99.5);
    // Record 100 runs at about 75 beats per minute.
    QVERIFY(run.heartRate > 55 && run.heartRate < 100);
}

void TestAnalysisAccuracy::cleanupTestCase()
{
    for (const auto& [name, t] : m_totals) {
        qInfo("total %-16s lead II: Se %6.2f %% +P %6.2f %% | lead I: Se %6.2f %% +P %6.2f %%", name.c_str(),
              t.lead[1].sensitivity(), t.lead[1].positivePredictivity(), t.lead[0].sensitivity(),
              t.lead[0].positivePredictivity());
    }
}

QTEST_APPLESS_MAIN(TestAnalysisAccuracy)
#include "tst_analysisaccuracy.moc"
