// The cloth step written with Eigen, vectorised over all particles (forces, integration) and over all springs (the
// differences, lengths and spring forces as whole-array operations, then one scatter of the forces): the peer of the
// cloth solver in its tests and benchmark. It copies the solver's grid and springs when made.
#pragma once

#include <Eigen/Core>

#include "cloth.h"

struct EigenCloth {
    Eigen::Array3Xf p, v, f;
    Eigen::ArrayXf inverseMass, restLength;
    Eigen::ArrayXi si, sj;
    Eigen::Array3Xf gravityForce;

    explicit EigenCloth(const ClothSolver& s) {
        const int n = s.ParticleCount();
        p.resize(3, n);
        v.setZero(3, n);
        f.setZero(3, n);
        inverseMass.resize(n);
        gravityForce.resize(3, n);
        for (int i = 0; i < n; ++i) {
            const ClothParticle& q = s.Particles()[i];
            p.col(i) << q.position.x, q.position.y, q.position.z;
            inverseMass[i] = q.inverseMass;
            const float g = q.inverseMass != 0 ? -8.0f / q.inverseMass : 0.0f;
            gravityForce.col(i) << 0.0f, 0.0f, g;
        }
        const int m = s.Springs().Count();
        si.resize(m);
        sj.resize(m);
        restLength.resize(m);
        for (int k = 0; k < m; ++k) {
            si[k] = s.Springs()[k].i;
            sj[k] = s.Springs()[k].j;
            restLength[k] = s.Springs()[k].restLength;
        }
    }
    void Step(float dt) {
        f = gravityForce - 0.4f * v;
        const Eigen::Array3Xf d = p(Eigen::all, si) - p(Eigen::all, sj);
        const Eigen::Array3Xf dv = v(Eigen::all, si) - v(Eigen::all, sj);
        const Eigen::ArrayXf length = d.matrix().colwise().norm().transpose().array();
        const Eigen::ArrayXf along = (dv * d).colwise().sum().transpose();
        const Eigen::ArrayXf force = -(5.6f * (length - restLength) + 5.6f * along / length) / length;
        for (Eigen::Index k = 0; k < si.size(); ++k) {
            f.col(si[k]) += force[k] * d.col(k);
            f.col(sj[k]) -= force[k] * d.col(k);
        }
        p += dt * v;
        v += dt * (f.rowwise() * inverseMass.transpose());
    }
};
