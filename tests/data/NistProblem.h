#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <vector>

// One NIST StRD nonlinear regression problem as kept under tests/fixtures/nist.
struct NistProblem
{
    QString name;
    QString difficulty;
    std::vector<double> start[2];
    std::vector<double> certified;
    std::vector<double> sd;
    double ssr = 0.0;
    std::vector<double> x;
    std::vector<double> y;
    bool loaded = false;
};

inline std::vector<double> ParseNumbers(const QStringList& words)
{
    std::vector<double> values;
    for (int i = 1; i < words.size(); ++i) {
        values.push_back(words[i].toDouble());
    }
    return values;
}

inline NistProblem LoadNistProblem(const QString& name)
{
    NistProblem problem;
    QFile file(QStringLiteral(LUMORA_FIXTURES_DIR "/nist/%1.txt").arg(name));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return problem;
    }
    QTextStream in(&file);
    bool data = false;
    while (!in.atEnd()) {
        const QStringList words = in.readLine().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty()) {
            continue;
        }
        const QString& key = words[0];
        if (data) {
            problem.y.push_back(words[0].toDouble());
            problem.x.push_back(words.value(1).toDouble());
        } else if (key == QLatin1String("data")) {
            data = true;
        } else if (key == QLatin1String("name")) {
            problem.name = words.value(1);
        } else if (key == QLatin1String("difficulty")) {
            problem.difficulty = words.value(1);
        } else if (key == QLatin1String("start1")) {
            problem.start[0] = ParseNumbers(words);
        } else if (key == QLatin1String("start2")) {
            problem.start[1] = ParseNumbers(words);
        } else if (key == QLatin1String("certified")) {
            problem.certified = ParseNumbers(words);
        } else if (key == QLatin1String("sd")) {
            problem.sd = ParseNumbers(words);
        } else if (key == QLatin1String("ssr")) {
            problem.ssr = words.value(1).toDouble();
        }
    }
    problem.loaded = !problem.x.empty() && !problem.certified.empty();
    return problem;
}

// Number of matching significant digits (log relative error), 15 for an exact match.
inline double MatchingDigits(double value, double certified)
{
    const double error = std::fabs(value - certified);
    if (error == 0.0) {
        return 15.0;
    }
    const double relative = certified != 0.0 ? error / std::fabs(certified) : error;
    return std::clamp(-std::log10(relative), 0.0, 15.0) + 0.0;
}
