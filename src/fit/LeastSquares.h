// Linear least squares with errors: the columns scaled to unit length, solved by QR with
// column pivoting, a rank test, and the a-posteriori error of every unknown.
#pragma once

#include <Eigen/Dense>

namespace fit {

struct LeastSquares {
  bool ok = false;          // of full rank, with finite numbers
  Eigen::VectorXd x;        // the unknowns
  Eigen::VectorXd sigma;    // their 1-sigma errors, from the scatter about the fit
  double rss = 0;           // the sum of squared residuals
  double dof = 0;           // degrees of freedom
  // For testing a further column against the fit: the scaled system's factorization.
  Eigen::VectorXd norms;
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr;
};

// Solves a x = b in the least-squares sense. `rows` counts the equations behind `a` (more than
// a's rows when blocks were folded); the system needs more equations than unknowns.
LeastSquares SolveLeastSquares(const Eigen::MatrixXd& a, const Eigen::VectorXd& b, Eigen::Index rows);

}  // namespace fit
