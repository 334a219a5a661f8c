#include "fit/LeastSquares.h"

#include <cmath>

namespace fit {

LeastSquares SolveLeastSquares(const Eigen::MatrixXd& a, const Eigen::VectorXd& b, Eigen::Index rows) {
  LeastSquares s;
  const Eigen::Index columns = a.cols();
  // Columns of unit length, so that the rank test compares like with like.
  s.norms = a.colwise().norm().transpose();
  if ((s.norms.array() == 0).any() || !s.norms.allFinite() || !b.allFinite()) return s;
  const Eigen::MatrixXd scaled = a * s.norms.cwiseInverse().asDiagonal();
  s.qr.setThreshold(1e-12);
  s.qr.compute(scaled);
  if (s.qr.rank() < columns || rows <= columns) return s;
  const Eigen::VectorXd solution = s.qr.solve(b);
  s.rss = (scaled * solution - b).squaredNorm();
  s.dof = static_cast<double>(rows - columns);

  // Variances: sigma^2 times the diagonal of (A^T A)^-1 = Pi R^-1 R^-T Pi^T, A Pi = Q R.
  const Eigen::MatrixXd r_inverse =
      s.qr.matrixR().topLeftCorner(columns, columns).triangularView<Eigen::Upper>().solve(
          Eigen::MatrixXd::Identity(columns, columns));
  const Eigen::VectorXd permuted = r_inverse.rowwise().squaredNorm();
  s.x = solution.cwiseQuotient(s.norms);
  s.sigma.resize(columns);
  for (Eigen::Index j = 0; j < columns; ++j) {
    const Eigen::Index at = s.qr.colsPermutation().indices()(j);
    s.sigma(at) = std::sqrt(s.rss / s.dof * permuted(j)) / s.norms(at);
  }
  s.ok = s.x.allFinite() && s.sigma.allFinite();
  return s;
}

}  // namespace fit
