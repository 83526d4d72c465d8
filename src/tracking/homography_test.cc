#include "tracking/homography.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "tracking/matrix.h"
#include "tracking/se3.h"

namespace vornik {
namespace {

const double kS = std::sqrt(2.0);

// Normalised target coordinates to normalised frame coordinates (both
// centred, spread about sqrt 2).
Matrix knownHomography() {
  Matrix h(3, 3);
  const double v[9] = {0.9, 0.12, 0.05, -0.08, -1.1, -0.02, 0.03, -0.04, 1.0};
  for (int i = 0; i < 9; ++i) h(i / 3, i % 3) = v[i];
  return h;
}

void apply(const Matrix& h, double x, double y, double* u, double* v) {
  const double z = h(2, 0) * x + h(2, 1) * y + h(2, 2);
  *u = (h(0, 0) * x + h(0, 1) * y + h(0, 2)) / z;
  *v = (h(1, 0) * x + h(1, 1) * y + h(1, 2)) / z;
}

// Pairs in [-1.5, 1.5]^2 mapped exactly by `h`, and outliers far enough from
// where it maps them that no threshold could take them in, interleaved.
std::vector<NormalizedPair> exactPairs(const Matrix& h, int inliers, int outliers, Random& rng) {
  auto r = [&rng] { return rng.uniform(3001) / 1000.0 - 1.5; };
  std::vector<NormalizedPair> pairs(inliers + outliers);
  for (int i = 0; i < inliers + outliers; ++i) {
    NormalizedPair& p = pairs[i];
    p.tx = r();
    p.ty = r();
    double u, v;
    apply(h, p.tx, p.ty, &u, &v);
    p.fx = u;
    p.fy = v;
    while (i >= inliers && std::hypot(p.fx - u, p.fy - v) < 0.5) {
      p.fx = r();
      p.fy = r();
    }
  }
  for (size_t i = pairs.size(); i > 1; --i) std::swap(pairs[i - 1], pairs[rng.uniform(i)]);
  return pairs;
}

// Maximum transfer difference of two homographies over the normalised target.
double transferDifference(const Matrix& a, const Matrix& b) {
  double worst = 0.0;
  for (double x = -1.5; x <= 1.5; x += 0.25) {
    for (double y = -1.5; y <= 1.5; y += 0.25) {
      double u1, v1, u2, v2;
      apply(a, x, y, &u1, &v1);
      apply(b, x, y, &u2, &v2);
      worst = std::max(worst, std::hypot(u1 - u2, v1 - v2));
    }
  }
  return worst;
}

TEST(HomographyTest, NormalizePairsPinned) {
  std::vector<FeaturePtr> pairs;
  for (const auto& xy : {std::make_pair(0, 0), {10, 5}, {2, 4}, {30, 5}}) {
    pairs.push_back(std::make_shared<Feature>());
    std::tie(pairs.back()->x, pairs.back()->y) = xy;
  }
  NormalizationParams p;
  const auto out = normalizePairs(pairs, kS, &p);
  ASSERT_EQ(out.size(), 2u);
  // All frame y equal: that zero deviation is replaced by 1 to stay finite.
  const double params[8] = {p.meanTx, p.meanTy, p.devTx, p.devTy,
                            p.meanFx, p.meanFy, p.devFx, p.devFy};
  const double expectedParams[8] = {1, 2, 1, 2, 20, 5, 10, 1};
  const double coordinates[8] = {out[0].tx, out[0].ty, out[0].fx, out[0].fy,
                                 out[1].tx, out[1].ty, out[1].fx, out[1].fy};
  const double expectedCoordinates[8] = {-kS, -kS, -kS, 0, kS, kS, kS, 0};
  for (int i = 0; i < 8; ++i) {
    EXPECT_DOUBLE_EQ(params[i], expectedParams[i]) << i;
    EXPECT_DOUBLE_EQ(coordinates[i], expectedCoordinates[i]) << i;
  }
  EXPECT_TRUE(normalizePairs({}, kS, &p).empty());
}

TEST(HomographyTest, InlierTestIsStrictAtThreshold) {
  // 0.06^2 + 0.08^2 is exactly the double 0.01.
  const std::vector<NormalizedPair> pairs = {{0.06, 0.08, 0.0, 0.0}, {0.06, 0.0799, 0.0, 0.0}};
  std::vector<int32_t> inliers;
  double sum = 0.0;
  EXPECT_EQ(countInliers(*Matrix::identity(3), pairs, 0.01, &inliers, &sum), 1);
  EXPECT_EQ(inliers, std::vector<int32_t>{1});
  EXPECT_DOUBLE_EQ(sum, 0.06 * 0.06 + 0.0799 * 0.0799);
}

// Consistent pairs among outliers. With 60 of 100 a run of 30 samples of 4
// misses every clean sample with probability (1 - 0.126)^30, about 2 %; 17
// final inliers are enough, 16 are not, and 45 of 100 never reach half of the
// pairs; fewer pairs than a sample (or none) give nothing. Rescue sampling
// (300 more samples once the 30 found no half) takes 45 of 100 and 20 of 50
// (17 > 30 %), never 25 of 100, and leaves every homography the 30 found as
// it was. A rescue share of 15 % with a ranking that puts the 20 consistent
// pairs of 100 among its first 30 finds them (a clean sample from all 100
// is drawn once in 600); at the default 30 % they never count. Every
// homography found (a DLT of samples of 4, then of all inliers) keeps
// exactly the consistent pairs and transfers like the true one.
TEST(HomographyTest, RansacNeedsSeventeenFinalInliersAndHalfOfThePairs) {
  struct Case {
    int inliers, outliers, rescue, minFound;
    double share = kRansacRescueShare;
    bool ranked = false;
  };
  const Matrix h0 = knownHomography();
  for (const Case& c :
       {Case{60, 40, 0, 47}, Case{17, 3, 0, 50}, Case{16, 4, 0, 0}, Case{45, 55, 0, 0},
        Case{3, 0, 0, 0}, Case{0, 0, 0, 0}, Case{60, 40, 300, 50}, Case{45, 55, 300, 50},
        Case{20, 30, 300, 48}, Case{25, 75, 300, 0}, Case{16, 4, 300, 0},
        Case{20, 80, 300, 48, 0.15, true}, Case{20, 80, 300, 0, kRansacRescueShare, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.inliers << " of " << c.inliers + c.outliers << ", rescue " << c.rescue
                 << ", share " << c.share << (c.ranked ? ", ranked" : ""));
    int found = 0;
    for (uint32_t seed = 1; seed <= 50; ++seed) {
      Random data(1000 + seed), rng(seed), plainRng(seed);
      const auto pairs = exactPairs(h0, c.inliers, c.outliers, data);
      // Consistent pairs two to one with outliers at the head, then the rest.
      std::vector<int32_t> ranking, tail;
      int headOutliers = 0;
      for (int32_t i = 0; i < static_cast<int32_t>(pairs.size()); ++i) {
        double u, v;
        apply(h0, pairs[i].tx, pairs[i].ty, &u, &v);
        const bool consistent = std::hypot(u - pairs[i].fx, v - pairs[i].fy) < 1e-9;
        const bool head = consistent || 2 * headOutliers < c.inliers;
        if (head && !consistent) ++headOutliers;
        (head ? ranking : tail).push_back(i);
      }
      ranking.insert(ranking.end(), tail.begin(), tail.end());
      const MatrixPtr h =
          ransacHomography(pairs, kRansacSampleSize, kRansacMinInliers, kRansacThreshold, rng,
                           c.rescue, c.share, c.ranked ? &ranking : nullptr);
      const MatrixPtr plain =
          ransacHomography(pairs, kRansacSampleSize, kRansacMinInliers, kRansacThreshold, plainRng);
      if (plain) {
        ASSERT_TRUE(h);
        for (int i = 0; i < 9; ++i) EXPECT_EQ((*h)(i / 3, i % 3), (*plain)(i / 3, i % 3));
      }
      if (!h) continue;
      ++found;
      EXPECT_EQ(countInliers(*h, pairs, kRansacThreshold, nullptr, nullptr), c.inliers);
      EXPECT_LT(transferDifference(*h, h0), 1e-10) << seed;
    }
    EXPECT_GE(found, c.minFound);
    EXPECT_TRUE(c.minFound > 0 || found == 0) << found;
  }
}

// A ranking that is not one index per pair, each once, is ignored rather
// than read outside the pairs or left to look for distinct pairs forever.
TEST(HomographyTest, RansacIgnoresAMalformedRanking) {
  const Matrix h0 = knownHomography();
  Random data(7);
  const auto pairs = exactPairs(h0, 45, 55, data);
  const std::vector<int32_t> repeated(pairs.size(), 0);
  std::vector<int32_t> outside(pairs.size());
  for (size_t i = 0; i < outside.size(); ++i) outside[i] = static_cast<int32_t>(i + 1);
  const std::vector<int32_t> shortRanking = {0, 1, 2, 3};
  const std::vector<int32_t>* const rankings[] = {&repeated, &outside, &shortRanking};
  for (const std::vector<int32_t>* ranking : rankings) {
    Random rng(3), plainRng(3);
    const MatrixPtr h = ransacHomography(pairs, kRansacSampleSize, kRansacMinInliers,
                                         kRansacThreshold, rng, 300, 0.3, ranking);
    const MatrixPtr plain = ransacHomography(pairs, kRansacSampleSize, kRansacMinInliers,
                                             kRansacThreshold, plainRng, 300, 0.3);
    ASSERT_EQ(h == nullptr, plain == nullptr);
    if (h) {
      for (int i = 0; i < 9; ++i) EXPECT_EQ((*h)(i / 3, i % 3), (*plain)(i / 3, i % 3));
    }
  }
}

// G = scale K [r1 r2 t] for focal length w and principal point at the centre.
Matrix homographyOfPose(const double pose[3][4], int w, int h, double scale) {
  Matrix g(3, 3);
  const double k[3][3] = {{double(w), 0, w / 2.0}, {0, double(w), h / 2.0}, {0, 0, 1}};
  for (int i = 0; i < 9; ++i) {
    const int column = i % 3 < 2 ? i % 3 : 3;
    for (int l = 0; l < 3; ++l) g(i / 3, i % 3) += scale * k[i / 3][l] * pose[l][column];
  }
  return g;
}

// A 512 x 384 camera keeps the float inverse intrinsics exact; with 640 x 480
// 1/640 is rounded to float.
TEST(HomographyTest, DecompositionGivesBackTheMakingPose) {
  // Rotation of 0.5 rad about (1, 2, -1)/sqrt 6, 0.3 off-centre at depth 2.5;
  // and the target seen frontally in the image centre (image y against target Y).
  const Matrix33F rf = so3Exp(Vector3F(1.0f, 2.0f, -1.0f) * (0.5f / std::sqrt(6.0f)));
  const double turned[3][4] = {{rf(0, 0), rf(0, 1), rf(0, 2), 0.3},
                               {rf(1, 0), rf(1, 1), rf(1, 2), -0.2},
                               {rf(2, 0), rf(2, 1), rf(2, 2), 2.5}};
  const double frontal[3][4] = {{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 2}};
  struct Case {
    const double (*pose)[4];
    int w, h;
    double scale, tolerance;
  };
  for (const Case& c : {Case{turned, 640, 480, 1.0, 1e-7}, Case{turned, 640, 480, -3.7, 1e-7},
                        Case{turned, 640, 480, 1e-3, 1e-7}, Case{frontal, 512, 384, 5.0, 1e-15}}) {
    SCOPED_TRACE(::testing::Message() << c.w << " scale " << c.scale);
    const MatrixPtr pose =
        decomposeHomography(c.w, c.h, homographyOfPose(c.pose, c.w, c.h, c.scale));
    ASSERT_TRUE(pose);
    for (int i = 0; i < 16; ++i) {
      const double expected = i < 12 ? c.pose[i / 4][i % 4] : (i == 15 ? 1.0 : 0.0);
      EXPECT_NEAR((*pose)(i / 4, i % 4), expected, c.tolerance) << i;
    }
  }
  // Columns of different lengths are normalised separately; the translation
  // is divided by the geometric mean of the two lengths.
  Matrix g = homographyOfPose(frontal, 512, 384, 1.0);
  for (int i = 0; i < 3; ++i) g(i, 0) *= 4.0;
  const MatrixPtr pose = decomposeHomography(512, 384, g);
  ASSERT_TRUE(pose);
  EXPECT_NEAR((*pose)(0, 0), 1.0, 1e-15);
  EXPECT_NEAR((*pose)(2, 3), 1.0, 1e-15);
  // Degenerate input.
  EXPECT_FALSE(decomposeHomography(640, 480, Matrix(3, 3)));
  EXPECT_FALSE(decomposeHomography(0, 480, *Matrix::identity(3)));
  EXPECT_FALSE(decomposeHomography(640, 480, *Matrix::identity(4)));
}

// Products (checked through the round trips above) refuse mismatched sizes;
// a pose of any size but 4 x 4 is the identity rather than an out-of-bounds
// read.
TEST(MatrixTest, WrongSizesAreRefused) {
  EXPECT_FALSE(multiply(Matrix(2, 3), Matrix(2, 3)));
  EXPECT_EQ(Matrix(-1, 3).rows(), 0);
  const Mat44f id = toMat44f(Matrix(3, 3));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(id.m[i], i % 5 == 0 ? 1.0f : 0.0f);
}

}  // namespace
}  // namespace vornik
